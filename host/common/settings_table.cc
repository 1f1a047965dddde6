#include "host/common/settings_table.h"

#include <charconv>
#include <filesystem>
#include <vector>

#include "host/common/framework_root.h"
#include "host/common/nearest_name.h"
#include "host/common/text_file.h"
#include "platform/code_page.h"
#include "platform/profile.h"

namespace vorn_host {
namespace {

using Kind = SettingKind;

// Adding a key to framework.ini is one line here; its reader then takes it
// with FrameworkSetting (or FrameworkSwitch, FrameworkPathSetting).
constexpr FrameworkKey kKeys[] = {
    {"paths", "base", Kind::kPath},
    {"paths", "log_config", Kind::kPath},
    {"paths", "log", Kind::kPath},
    {"policy", "file", Kind::kPath},
    {"popup", "allowed", Kind::kSwitch},
    {"popup", "record_file", Kind::kPath},
    {"popup", "timeout_seconds", Kind::kCount},
    {"platform", "code_page", Kind::kCount},
    {"log", "decisions", Kind::kPath},
    {"log", "decisions_max_bytes", Kind::kCount},
    {"log", "access", Kind::kSwitch},
    {"log", "access_max_bytes", Kind::kCount},
    {"log", "module_level", Kind::kCount},
    {"log", "module_max_bytes", Kind::kCount},
    {"icap", "client_ip_header", Kind::kText},
    {"audit", "database", Kind::kPath},
    {"audit", "durability", Kind::kChoice, "normal|full"},
    {"audit", "wait_ms", Kind::kCount},
    {"dispatch", "busy_ms", Kind::kCount},
    {"store", "backend", Kind::kChoice, "sqlite|postgresql"},
    {"store", "dsn", Kind::kText},
    {"fleet", "name", Kind::kText},
    {"fleet", "nodes", Kind::kText},
    {"signature", "skip_check", Kind::kSwitch},
    {"signature", "public_key", Kind::kPath},
    {"signature", "private_key", Kind::kPath},
    {"tls", "intercept", Kind::kSwitch},
    {"tls", "pass_through", Kind::kText},
    {"tls", "upstream_ca_file", Kind::kPath},
    {"tls", "leaf_cache", Kind::kCount},
    {"proxy", "allow", Kind::kText},
    {"proxy", "connect_ports", Kind::kText},
    {"proxy", "get_bodies", Kind::kChoice, "judge|refuse"},
    {"proxy", "max_request_bytes", Kind::kCount},
    {"proxy", "max_header_bytes", Kind::kCount},
    {"proxy", "header_timeout", Kind::kCount},
    {"proxy", "min_body_rate", Kind::kCount},
    {"proxy", "body_rate_grace", Kind::kCount},
    {"proxy", "max_connections", Kind::kCount},
    {"proxy", "max_buffered_bytes", Kind::kCount},
    {"proxy", "connection_threads", Kind::kCount},
    {"proxy", "mode", Kind::kChoice, "forward|transparent"},
    {"proxy", "transparent_listen", Kind::kCount},
    {"proxy", "transparent_ports", Kind::kText},
    {"proxy", "transparent_mark", Kind::kText},
    {"proxy", "transparent_loopback", Kind::kChoice, "exempt|redirect"},
    {"proxy", "transparent_other", Kind::kChoice, "relay|close"},
};

std::string Narrow(std::u16string_view text) { return platform::Utf16ToBytes(platform::kCodePageUtf8, text); }

bool SameName(std::string_view a, std::string_view b) {
  return platform::ProfileNamesEqual(platform::BytesToUtf16(platform::kCodePageUtf8, a),
                                     platform::BytesToUtf16(platform::kCodePageUtf8, b));
}

bool KnownSection(std::string_view section) {
  for (const FrameworkKey& key : kKeys)
    if (SameName(key.section, section)) return true;
  return false;
}

std::vector<std::string_view> Sections() {
  std::vector<std::string_view> sections;
  for (const FrameworkKey& key : kKeys)
    if (sections.empty() || sections.back() != key.section) sections.push_back(key.section);
  return sections;
}

std::vector<std::string_view> KeysOf(std::string_view section) {
  std::vector<std::string_view> keys;
  for (const FrameworkKey& key : kKeys)
    if (SameName(key.section, section)) keys.push_back(key.key);
  return keys;
}

std::string Listed(const std::vector<std::string_view>& names) {
  std::string text;
  for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// "did you mean NAME?" for a near name, else every name there is.
std::string Suggestion(const std::string& word, const std::vector<std::string_view>& names, const char* kind) {
  const std::string nearest = NearestName(word, names);
  if (!nearest.empty()) return "did you mean " + nearest + "?";
  return "the " + std::string(kind) + " are " + Listed(names);
}

std::string SectionProblem(const std::string& section) {
  return "[" + section + "]: not a known section (" + Suggestion(section, Sections(), "sections") + ")";
}

std::string KeyProblem(const std::string& section, const std::string& key) {
  return "[" + section + "] " + key + ": not a known key (" + Suggestion(key, KeysOf(section), "keys of it") + ")";
}

// The problem of one line; empty when the line is right.
std::string LineProblem(const platform::ProfileLine& line) {
  using LineKind = platform::ProfileLine::Kind;
  const std::string section = Narrow(line.section);
  switch (line.kind) {
    case LineKind::kBlank:
      return {};
    case LineKind::kSection:
      if (line.malformed) return "a section line needs its closing ]";
      return KnownSection(section) ? std::string() : SectionProblem(section);
    case LineKind::kOther:
      return "not a key = value line, a [section] line or a ; comment";
    case LineKind::kEntry:
      break;
  }
  if (!line.inSection) return "a key before any [section]";
  if (!KnownSection(section)) return {};  // the section's line was refused already
  const std::string key = Narrow(line.key);
  const FrameworkKey* known = FindFrameworkKey(section, key);
  if (known == nullptr) return KeyProblem(section, key);
  const std::string problem = ValueProblem(*known, Narrow(line.value));
  if (problem.empty()) return {};
  return "[" + std::string(known->section) + "] " + std::string(known->key) + " " + problem + ", not \"" +
         Narrow(line.value) + "\"";
}

// The line that sets `key` in `text` first; 0 when none does.
size_t LineSetting(std::u16string_view text, std::string_view section, std::string_view key) {
  size_t found = 0;
  platform::ForEachProfileLine(text, [&](const platform::ProfileLine& line) {
    if (line.kind != platform::ProfileLine::Kind::kEntry || !line.inSection) return true;
    if (!SameName(Narrow(line.section), section) || !SameName(Narrow(line.key), key)) return true;
    found = line.number;
    return false;
  });
  return found;
}

}  // namespace

std::span<const FrameworkKey> FrameworkKeys() { return kKeys; }

const FrameworkKey* FindFrameworkKey(std::string_view section, std::string_view key) {
  for (const FrameworkKey& known : kKeys)
    if (SameName(known.section, section) && SameName(known.key, key)) return &known;
  return nullptr;
}

std::optional<bool> ParseSwitch(std::string_view text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::optional<size_t> ParseSettingCount(std::string_view text) {
  size_t count = 0;
  const char* last = text.data() + text.size();
  const auto [end, failure] = std::from_chars(text.data(), last, count);
  if (text.empty() || failure != std::errc() || end != last) return std::nullopt;
  return count;
}

std::string ValueProblem(const FrameworkKey& key, std::string_view value) {
  if (value.empty()) return {};
  switch (key.kind) {
    case SettingKind::kText:
    case SettingKind::kPath:
      return {};
    case SettingKind::kSwitch:
      return ParseSwitch(value) ? std::string() : std::string("takes ") + kSwitchGrammar;
    case SettingKind::kCount:
      return ParseSettingCount(value) ? std::string() : "takes a count (decimal digits)";
    case SettingKind::kChoice:
      for (size_t start = 0; start <= key.choices.size();) {
        const size_t bar = std::min(key.choices.find('|', start), key.choices.size());
        if (key.choices.substr(start, bar - start) == value) return {};
        start = bar + 1;
      }
      return "takes " + std::string(key.choices);
  }
  return {};
}

std::string SettingsProblem::Describe() const {
  return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what;
}

std::optional<SettingsProblem> CheckSettingsFile(const std::string& path) {
  std::error_code absent;
  if (!std::filesystem::exists(path, absent) && !absent) return std::nullopt;
  std::string bytes;
  std::string error;
  if (!ReadRegularFile(path, bytes, error)) return SettingsProblem{path, 0, "cannot read: " + error};
  const std::u16string text = platform::DecodeProfileText(bytes);
  std::optional<SettingsProblem> problem;
  platform::ForEachProfileLine(text, [&](const platform::ProfileLine& line) {
    std::string what = LineProblem(line);
    if (what.empty() && line.kind == platform::ProfileLine::Kind::kEntry) {
      const size_t first = LineSetting(text, Narrow(line.section), Narrow(line.key));
      if (first != line.number)
        what = "[" + Narrow(line.section) + "] " + Narrow(line.key) + " is set twice (first on line " +
               std::to_string(first) + ", which counts)";
    }
    if (what.empty()) return true;
    problem = SettingsProblem{path, line.number, std::move(what)};
    return false;
  });
  return problem;
}

std::optional<SettingsProblem> CheckRootSettings(const std::string& root) {
  return CheckSettingsFile((std::filesystem::path(root) / kSettingsFileName).string());
}

std::string SettingPlace(const std::string& root, std::string_view section, std::string_view key) {
  const std::string path = (std::filesystem::path(root) / kSettingsFileName).string();
  std::string bytes;
  if (!ReadTextFile(path, bytes)) return path;
  const size_t line = LineSetting(platform::DecodeProfileText(bytes), section, key);
  return line == 0 ? path : path + ":" + std::to_string(line);
}

}  // namespace vorn_host
