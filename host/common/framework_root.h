#pragma once
// Where the substitute framework keeps its files. Everything lives under one
// framework root directory: framework.ini with the framework's settings, the
// base directory, the logger configuration directory and the log directory.
// vorn-host names the root in VORN_HOST_ROOT before it loads the framework
// libraries, which read it from there.

#include <chrono>
#include <string>
#include <string_view>

namespace vorn_host {

inline constexpr char kRootVariable[] = "VORN_HOST_ROOT";
inline constexpr char kSettingsFileName[] = "framework.ini";

// ${XDG_DATA_HOME:-$HOME/.local/share}/vorn-host
std::string DefaultRoot();
// VORN_HOST_ROOT when set and not empty, else DefaultRoot().
std::string CurrentRoot();
// Makes `root` (made absolute) the root of this process and of the framework
// libraries it loads.
void UseRoot(const std::string& root);

// One value of framework.ini under the root; `fallback` when the file or the
// key is absent.
std::string FrameworkSetting(const std::string& root, std::string_view section, std::string_view key,
                             std::string_view fallback);
// A switch (kSwitchGrammar of settings_table.h); `fallback` when the key is
// absent, empty or not a switch (the check at start refuses such a file).
bool FrameworkSwitch(const std::string& root, std::string_view section, std::string_view key, bool fallback);
// A duration setting in milliseconds, at most `most`; `fallback` when absent
// or not a count of milliseconds.
std::chrono::milliseconds FrameworkMillisecondsSetting(const std::string& root, std::string_view section,
                                                       std::string_view key, std::chrono::milliseconds fallback,
                                                       std::chrono::milliseconds most);
// A path setting: a relative value counts from the root.
std::string FrameworkPathSetting(const std::string& root, std::string_view section, std::string_view key,
                                 std::string_view fallback);

// The settings every part of the substitute framework uses, with their defaults.
struct FrameworkSettings {
  std::string root;
  std::string baseDirectory;       // [paths] base, path kind 0x200002
  std::string logConfigDirectory;  // [paths] log_config, path kind 0x200007
  std::string logDirectory;        // [paths] log, where the log writer appends
  std::string policyFile;          // [policy] file, answered by datamonplugin.ext
  bool popupAllowed = true;        // [popup] allowed, the answer to 0x10402
};

FrameworkSettings LoadFrameworkSettings(const std::string& root);

// The framework.ini that `vorn-host init` writes: every setting with its
// default and what it means.
std::string DefaultSettingsText();

}  // namespace vorn_host
