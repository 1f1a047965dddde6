#pragma once
// Whole-file reading for the substitute framework and vorn-host.

#include <string>

namespace vorn_host {

// The whole file in `text`, bytes unchanged; false when it cannot be read.
bool ReadTextFile(const std::string& path, std::string& text);

// The whole content of a regular file; false with `error` saying why not
// ("it is a directory", "Permission denied", ...). Never throws.
bool ReadRegularFile(const std::string& path, std::string& content, std::string& error);

// Writes `text` to PATH.new, flushes it to disk and renames it over `path`,
// so that a reader finds the old file or the new one, never a part; false
// with `error` set.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace vorn_host
