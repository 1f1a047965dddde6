#include "diag/log_config.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/text_utils.h"

namespace diag {
namespace {

constexpr size_t kMaxLineBytes = 255;

// Reads lines the way the file was always read: a text-mode stream, so CR LF
// is one line end, into a buffer of 255 bytes. A longer line gives its first
// 255 bytes, and the read after it gives nothing, which ends the reading.
class ConfigLineReader {
 public:
  explicit ConfigLineReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ >= text_.size(); }

  std::string_view Next() {
    if (cut_) return {};
    const size_t start = position_;
    for (size_t i = start; i < text_.size(); ++i) {
      if (text_[i] == '\n') return Take(start, i, i + 1);
      if (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') return Take(start, i, i + 2);
      if (i - start == kMaxLineBytes) {
        cut_ = true;
        return Take(start, i, i);
      }
    }
    return Take(start, text_.size(), text_.size());
  }

 private:
  std::string_view Take(size_t start, size_t end, size_t next) {
    position_ = next;
    return text_.substr(start, end - start);
  }

  std::string_view text_;
  size_t position_ = 0;
  bool cut_ = false;
};

}  // namespace

int32_t DecimalValue(std::string_view text) {
  return static_cast<int32_t>(std::clamp<int64_t>(LeadingDecimal(text), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void ApplyLogConfigText(std::string_view text, std::string_view moduleKey, LogConfig& config) {
  bool moduleKeySeen = false;
  ConfigLineReader reader(text);
  while (!reader.AtEnd()) {
    const std::string_view line = reader.Next();
    if (line.empty()) break;  // an empty line ends the useful content
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "log_to_debugview") {
      config.debuggerOutput = value == "1";
    } else if (key == moduleKey) {
      moduleKeySeen = true;
      config.threshold = DecimalValue(value);
    } else if (key == "log_level" && !moduleKeySeen) {
      config.threshold = DecimalValue(value);
    }
  }
}

}  // namespace diag
