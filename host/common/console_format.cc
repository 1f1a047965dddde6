#include "host/common/console_format.h"

#include <cstdio>

#include "host/common/time_text.h"
#include "platform/code_page.h"

namespace vorn_host {
namespace {

bool Bare(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value)
    if (c <= ' ' || c > '~' || c == '"' || c == '=' || c == '\\') return false;
  return true;
}

std::string Quoted(std::string_view value) {
  std::string quoted = "\"";
  for (const char c : value) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  return platform::Utf16ToBytes(platform::kCodePageUtf8, platform::BytesToUtf16(platform::kCodePageUtf8, text));
}

std::string FormatConsoleLine(std::chrono::system_clock::time_point time, std::string_view level,
                              std::string_view event, std::span<const ConsoleField> fields) {
  std::string line = Rfc3339Utc(time) + " " + std::string(level) + " " + std::string(event);
  for (const ConsoleField& field : fields) {
    const std::string value = ValidUtf8(field.value);
    line += " " + std::string(field.name) + "=" + (Bare(value) ? value : Quoted(value));
  }
  return line;
}

}  // namespace vorn_host
