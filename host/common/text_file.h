#pragma once
// Whole-file reading for the substitute framework and vorn-host.

#include <string>
#include <string_view>

namespace vorn_host {

// The whole file in `text`, bytes unchanged; false when it cannot be read
// (`error`, when given, saying why: "No such file or directory", ...). A
// pipe is read to its end.
bool ReadTextFile(const std::string& path, std::string& text, std::string* error = nullptr);

// Creates or replaces the file (mode 0644 before the umask) with `text`;
// false with `error` saying why not. Never throws.
bool WriteTextFile(const std::string& path, std::string_view text, std::string& error);

// The whole content of a regular file; false with `error` saying why not
// ("it is a directory", "Permission denied", ...). Never throws.
bool ReadRegularFile(const std::string& path, std::string& content, std::string& error);

// Writes `text` to PATH.new, flushes it to disk and renames it over `path`,
// so that a reader finds the old file or the new one, never a part; false
// with `error` set.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace vorn_host
