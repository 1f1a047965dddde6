// vorn-host config check [FILE]: whether a framework.ini would be accepted
// (the root's when no FILE is given), as the serving commands check it at
// start, and the keys it sets.

#include <iostream>

#include "host/common/framework_root.h"
#include "host/common/settings_table.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"

namespace vorn_host {
namespace {

constexpr OptionSpec kOptions[] = {kRootOption};

int CheckSettings(const std::string& path) {
  if (const std::optional<SettingsProblem> problem = CheckSettingsFile(path))
    return Fail("settings file refused: " + problem->Describe());
  std::cout << "settings file " << path << ": accepted\n";
  return kExitOk;
}

}  // namespace

extern const OptionList kConfigOptions{kOptions};

int RunConfigCommand(const CommandCall& call) {
  // The settings are what it checks.
  return RunCheckAction(
      call, CheckSettings, [](const std::string& root) { return root + "/" + kSettingsFileName; },
      RootSettings::kNotChecked);
}

}  // namespace vorn_host
