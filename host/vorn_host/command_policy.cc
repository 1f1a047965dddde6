// vorn-host policy check [FILE]: whether a policy file would be accepted
// (the root's policy file when no FILE is given), and the policy it gives
// the module, every key with its default filled in.

#include <iostream>

#include "host/datamonplugin/policy_check.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/text_table.h"

namespace vorn_host {
namespace {

constexpr OptionSpec kOptions[] = {kRootOption};

int CheckPolicy(const std::string& path) {
  std::vector<EffectiveSetting> effective;
  if (const std::optional<PolicyProblem> problem = CheckPolicyFile(path, &effective))
    return Fail("policy file refused: " + problem->Describe());
  std::cout << "policy file " << path << ": accepted\n";
  size_t keyWidth = 0;
  for (const EffectiveSetting& setting : effective)
    keyWidth = std::max(keyWidth, std::string(setting.info->key).size());
  TextTable table(std::cout, {{"key", keyWidth}, {"value"}});
  table.PrintHeader();
  for (const EffectiveSetting& setting : effective)
    table.PrintRow({setting.info->key, setting.value + (setting.defaulted ? " (default)" : "")});
  if (effective.front().value != "true") std::cout << "uploads are not controlled: the master switch is off\n";
  return kExitOk;
}

}  // namespace

extern const OptionList kPolicyOptions{kOptions};

int RunPolicyCommand(const CommandCall& call) {
  return RunCheckAction(
      call, CheckPolicy, [](const std::string& root) { return LoadFrameworkSettings(root).policyFile; },
      RootSettings::kCheckedFirst);
}

}  // namespace vorn_host
