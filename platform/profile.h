#pragma once
// INI settings files read with the system's private-profile rules: section and
// key names compared ignoring ASCII case, blanks around keys and values
// trimmed, a value in matching quotes loses them, ';' starts a comment line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// One line of a settings file as the profile rules read it, blanks trimmed.
struct ProfileLine {
  enum class Kind {
    kBlank,    // empty or a ';' comment
    kSection,  // "[name]": `section` is the name; `malformed` without the ']'
    kEntry,    // "key=value": `key`, `value` (quotes removed), `section` the one it is in
    kOther,    // none of these: the rules skip it
  };
  Kind kind = Kind::kBlank;
  size_t number = 0;  // counts from 1
  std::u16string_view section;
  std::u16string_view key;
  std::u16string_view value;
  bool inSection = false;  // false before any section and after a malformed one: the rules skip such entries
  bool malformed = false;
};

// Settings text as the rules read a file: UTF-8, a byte-order mark dropped.
std::u16string DecodeProfileText(const std::string& bytes);
// Hands each line of `text` to `visit` in order while it returns true.
void ForEachProfileLine(std::u16string_view text, const std::function<bool(const ProfileLine&)>& visit);
bool ProfileNamesEqual(std::u16string_view a, std::u16string_view b);

// Optional sign and leading decimal digits (0x hex too), 0 when none, the
// default when the key or the file is absent.
int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path);
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::u16string_view path);

}  // namespace platform
