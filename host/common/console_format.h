#pragma once
// The one format of every line the host writes on standard output, so that
// the output of a serving command is a log stream a collector can parse:
//
//   TIME LEVEL EVENT [NAME=VALUE]...
//
// TIME is RFC 3339 in UTC with milliseconds, LEVEL `info`, `warning` or
// `error`, EVENT one word (`forbidden`, `popup`, `policy`, ...). A value is
// written bare when it is non-empty printable ASCII without blanks, quotes,
// '=' or '\'; otherwise in double quotes, with '"', '\' and control
// characters escaped as in JSON. A line is valid UTF-8 whatever it is given:
// a byte that is not UTF-8 becomes U+FFFD.

#include <chrono>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace vorn_host {

struct ConsoleField {
  std::string_view name;
  std::string_view value;
};

// The line without its line end.
std::string FormatConsoleLine(std::chrono::system_clock::time_point time, std::string_view level,
                              std::string_view event, std::span<const ConsoleField> fields);
inline std::string FormatConsoleLine(std::chrono::system_clock::time_point time, std::string_view level,
                                     std::string_view event, std::initializer_list<ConsoleField> fields) {
  return FormatConsoleLine(time, level, event, std::span<const ConsoleField>(fields.begin(), fields.size()));
}
inline std::string FormatConsoleLine(std::string_view level, std::string_view event,
                                     std::span<const ConsoleField> fields) {
  return FormatConsoleLine(std::chrono::system_clock::now(), level, event, fields);
}
inline std::string FormatConsoleLine(std::string_view level, std::string_view event,
                                     std::initializer_list<ConsoleField> fields) {
  return FormatConsoleLine(std::chrono::system_clock::now(), level, event, fields);
}

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace vorn_host
