#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/process.h"

namespace platform {
namespace {

uint32_t ReadActiveCodePage() {
  const char* text = std::getenv("VORN_ACP");
  if (text == nullptr || *text == '\0') return kCodePageGbk;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value == 0 || value > 0xFFFFu) return kCodePageGbk;
  return static_cast<uint32_t>(value);
}

std::string IconvName(uint32_t codePage) {
  if (codePage == kActiveCodePage) codePage = ActiveCodePage();
  if (codePage == kCodePageGbk) return "CP936";
  if (codePage == kCodePageUtf8) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

// One conversion descriptor per call: iconv_t is not shareable across threads.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (Valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all input; an invalid or unmappable input character, whose
  // length `characterLength` tells, is replaced by `replacement`.
  template <typename CharacterLength>
  std::string Run(const char* input, size_t length, CharacterLength characterLength, std::string_view replacement) {
    std::string out;
    out.resize(length * 4 + 16);
    char* in = const_cast<char*>(input);
    size_t inLeft = length;
    size_t produced = 0;
    while (inLeft > 0) {
      char* outPtr = out.data() + produced;
      size_t outLeft = out.size() - produced;
      const size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      produced = out.size() - outLeft;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL: one bad unit becomes the default character.
      const size_t skip = std::min(characterLength(in, inLeft), inLeft);
      in += skip;
      inLeft -= skip;
      if (out.size() - produced < replacement.size()) out.resize(out.size() * 2);
      out.replace(produced, replacement.size(), replacement);
      produced += replacement.size();
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(produced);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

uint32_t ActiveCodePage() {
  static const uint32_t codePage = ReadActiveCodePage();
  return codePage;
}

std::u16string BytesToUtf16(uint32_t codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  Converter converter("UTF-16LE", IconvName(codePage));
  if (!converter.Valid()) {
    SetLastError(static_cast<uint32_t>(errno));
    return {};
  }
  static constexpr char kReplacement[] = {'\xFD', '\xFF'};  // U+FFFD little-endian
  auto oneByte = [](const char*, size_t) -> size_t { return 1; };
  const std::string raw = converter.Run(bytes.data(), bytes.size(), oneByte, std::string_view(kReplacement, 2));
  std::u16string text(raw.size() / 2, u'\0');
  std::memcpy(text.data(), raw.data(), text.size() * 2);
  SetLastError(0);
  return text;
}

std::string Utf16ToBytes(uint32_t codePage, std::u16string_view text) {
  if (text.empty()) return {};
  Converter converter(IconvName(codePage), "UTF-16LE");
  if (!converter.Valid()) {
    SetLastError(static_cast<uint32_t>(errno));
    return {};
  }
  // A surrogate pair is one character and gets one default character.
  auto utf16Character = [](const char* at, size_t left) -> size_t {
    if (left < 4) return 2;
    char16_t first, second;
    std::memcpy(&first, at, 2);
    std::memcpy(&second, at + 2, 2);
    return (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) ? 4 : 2;
  };
  std::string result = converter.Run(reinterpret_cast<const char*>(text.data()), text.size() * 2, utf16Character, "?");
  SetLastError(0);
  return result;
}

}  // namespace platform
