#include "extract/true_type.h"

#include <magic.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "diag/log.h"
#include "text/text_utils.h"

namespace {

constexpr char kUnknownType[] = "application/octet-stream";
constexpr char16_t kSniffFunction[] = u"TrueType::Sniff";

// The first database file of libmagic's search path, whole, read once.
struct MagicDatabase {
  std::string path;
  std::vector<char> bytes;
};

const MagicDatabase& Database() {
  static const MagicDatabase database = [] {
    MagicDatabase loaded;
    const char* searchPath = magic_getpath(nullptr, 0);
    for (const std::string& entry : SplitByChar(searchPath != nullptr ? searchPath : "", ':')) {
      std::ifstream file(entry + ".mgc", std::ios::binary);
      if (!file) continue;
      loaded.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      if (loaded.bytes.empty()) continue;
      loaded.path = entry + ".mgc";
      break;
    }
    if (loaded.bytes.empty())
      VORN_LOG(diag::kLevelInfo, kSniffFunction, u"no compiled magic database in %s: every content is unknown",
               AnsiToWide(searchPath != nullptr ? searchPath : ""));
    return loaded;
  }();
  return database;
}

// This thread's classifier over the shared database; closed with the thread.
class MagicCookie {
 public:
  MagicCookie() {
    const MagicDatabase& database = Database();
    if (database.bytes.empty()) return;
    cookie_ = magic_open(MAGIC_MIME_TYPE);
    if (cookie_ == nullptr) return;
    void* buffers[] = {const_cast<char*>(database.bytes.data())};
    size_t sizes[] = {database.bytes.size()};
    if (magic_load_buffers(cookie_, buffers, sizes, 1) != 0) {
      const char* error = magic_error(cookie_);
      VORN_LOG(diag::kLevelInfo, kSniffFunction, u"magic database %s not loaded: %s", AnsiToWide(database.path),
               AnsiToWide(error != nullptr ? error : ""));
      magic_close(cookie_);
      cookie_ = nullptr;
    }
  }
  ~MagicCookie() {
    if (cookie_ != nullptr) magic_close(cookie_);
  }
  MagicCookie(const MagicCookie&) = delete;
  MagicCookie& operator=(const MagicCookie&) = delete;

  magic_t Get() const { return cookie_; }

 private:
  magic_t cookie_ = nullptr;
};

magic_t ThreadCookie() {
  thread_local MagicCookie cookie;
  return cookie.Get();
}

std::string Classify(magic_t cookie, int flags, std::span<const uint8_t> prefix) {
  if (magic_setflags(cookie, flags) != 0) return {};
  const char* result = magic_buffer(cookie, prefix.data(), prefix.size());
  return result != nullptr ? result : "";
}

// libmagic writes "jpeg/jpg/jpe/jfif", and "???" when it knows none.
std::vector<std::string> ReadExtensions(const std::string& text) {
  std::vector<std::string> extensions;
  if (text.empty() || text == "???") return extensions;
  for (std::string extension : SplitByChar(text, '/')) {
    ToLowerAscii(extension);
    if (!extension.empty()) extensions.push_back(std::move(extension));
  }
  return extensions;
}

}  // namespace

TrueType SniffTrueType(std::span<const uint8_t> content) {
  TrueType type;
  type.mimeType = kUnknownType;
  const magic_t cookie = ThreadCookie();
  if (cookie == nullptr || content.empty()) return type;
  const std::span<const uint8_t> prefix = content.first(std::min(content.size(), kTrueTypePrefixBytes));
  std::string mimeType = Classify(cookie, MAGIC_MIME_TYPE, prefix);
  if (mimeType.empty()) return type;
  ToLowerAscii(mimeType);
  type.mimeType = std::move(mimeType);
  // Only a type that names a file asks for its extensions: text stays one call.
  if (!StartsWith(type.mimeType, "text/")) type.extensions = ReadExtensions(Classify(cookie, MAGIC_EXTENSION, prefix));
  return type;
}
