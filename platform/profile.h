#pragma once
// INI settings files read with the system's private-profile rules: section and
// key names compared ignoring ASCII case, blanks around keys and values
// trimmed, a value in matching quotes loses them, ';' starts a comment line.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Optional sign and leading decimal digits (0x hex too), 0 when none, the
// default when the key or the file is absent.
int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path);
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::u16string_view path);

}  // namespace platform
