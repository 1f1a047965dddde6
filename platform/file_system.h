#pragma once
// Paths, file attributes, the common application-data folder and whole-file
// input and output. Module paths keep '\' separators; they become '/' only
// here, where a path reaches the operating system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;

// The OS form of a module path: '\' becomes '/', text becomes UTF-8.
std::string ToOsPath(std::u16string_view path);

// kInvalidFileAttributes when the path does not exist.
uint32_t GetFileAttributes(std::u16string_view path);

// Joins with one '\' between the parts.
std::u16string PathCombine(std::u16string_view directory, std::u16string_view name);

// The all-users application-data folder (VORN_COMMON_APPDATA, else /var/lib),
// created when missing; empty when that fails.
std::u16string CommonAppDataFolder();

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(std::u16string_view path);

// Creates or truncates the file readable by its owner only and writes the
// bytes in one call. False when the file cannot be created or written.
bool WritePrivateFile(std::u16string_view path, std::string_view bytes);

// Creates or truncates the file (default permissions) and writes the bytes.
bool WriteWholeFile(std::u16string_view path, std::string_view bytes);

}  // namespace platform
