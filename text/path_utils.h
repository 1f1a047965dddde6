#pragma once
// Helpers for module paths: UTF-16 text with '\' separators.

#include <cstdint>
#include <string>
#include <string_view>

// From the last '.' of the last component to the end, dot included; empty
// when that component has no '.'.
std::u16string GetFileExtension(std::u16string_view path);
// The name alone when it is absolute; otherwise the directory, one '\' and
// the name. Surrounding quotes of either part are removed first.
std::u16string JoinPath(std::u16string_view directory, std::u16string_view name);
// Only an existing file, not a directory.
bool IsExistingFile(std::u16string_view path);
// The attribute word, retried with the long-path prefix for a drive path;
// platform::kInvalidFileAttributes when the path cannot be queried.
uint32_t GetFileAttributesLongPath(std::u16string_view path);
// The all-users application-data folder, created when missing; empty when it
// cannot be had.
std::u16string GetCommonAppDataFolder();
