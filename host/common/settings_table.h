#pragma once
// Every key framework.ini may hold, one line each in the table of
// settings_table.cc, with the kind of value it takes. The check refuses a
// file with anything else (an unknown section or key, a value of the wrong
// kind, a line that is not one), naming the file and the line, because a
// misspelt key would otherwise read as its default without a word; the
// readers take switches and counts through this table's grammar, so what
// the check accepts is what they read.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn_host {

enum class SettingKind {
  kText,    // any text
  kPath,    // a path; a relative one counts from the root
  kSwitch,  // kSwitchGrammar
  kCount,   // decimal digits: 0 or more
  kChoice,  // one of the words of `choices`, separated by '|'
};

// The one grammar of switches: exactly these words, in lower case.
inline constexpr char kSwitchGrammar[] = "true or false (or 1 or 0)";

struct FrameworkKey {
  std::string_view section;
  std::string_view key;
  SettingKind kind;
  std::string_view choices = {};
};

std::span<const FrameworkKey> FrameworkKeys();
// Names compared ignoring ASCII case, as the INI rules do; null when unknown.
const FrameworkKey* FindFrameworkKey(std::string_view section, std::string_view key);

// true/1 and false/0; nullopt for anything else.
std::optional<bool> ParseSwitch(std::string_view text);
// Decimal digits only, no sign, no blanks, within size_t.
std::optional<size_t> ParseSettingCount(std::string_view text);
// Empty when `value` is one `key` takes (an empty value always is: it reads
// as the default); otherwise what it takes, e.g. "takes true or false (or 1 or 0)".
std::string ValueProblem(const FrameworkKey& key, std::string_view value);

// Why a settings file was refused; `line` counts from 1, 0 when the problem
// has no line (the file cannot be read).
struct SettingsProblem {
  std::string file;
  size_t line = 0;
  std::string what;

  // "FILE:LINE: WHAT" (without the line when there is none).
  std::string Describe() const;
};

// Checks a framework.ini; nullopt when it is accepted. A missing file is
// accepted: every key has its default.
std::optional<SettingsProblem> CheckSettingsFile(const std::string& path);
// The same for framework.ini under `root`.
std::optional<SettingsProblem> CheckRootSettings(const std::string& root);

// Where `key` is set under `root`: "FILE:LINE", or "FILE" when it is not set,
// for a reader's message about a value it cannot use.
std::string SettingPlace(const std::string& root, std::string_view section, std::string_view key);

}  // namespace vorn_host
