// vorn-host policy check [FILE]: whether a policy file would be accepted
// (the root's policy file when no FILE is given), and the policy it gives
// the module, every key with its default filled in; for the root's policy,
// also the extraction settings the module reads beside it.

#include <filesystem>
#include <iostream>

#include "extract/webmail_settings.h"
#include "host/datamonplugin/policy_check.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/text_table.h"
#include "platform/code_page.h"
#include "text/text_utils.h"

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

const char* Switch(bool on) { return on ? "1" : "0"; }

// The [Extraction] settings of the root's settings file, as the module reads them.
void PrintExtractionSettings(const std::string& baseDirectory) {
  const std::string path =
      (std::filesystem::path(baseDirectory) / std::filesystem::path(std::u16string(kWebmailSettingsFolder)) /
       std::filesystem::path(std::u16string(kWebmailSettingsFileName)))
          .string();
  const WebmailSettings settings =
      ReadWebmailSettings(MultiByteToWideText(path.data(), static_cast<int32_t>(path.size()), platform::kCodePageUtf8));
  std::cout << "extraction settings " << path << (std::filesystem::exists(path) ? "" : " (absent: defaults)") << ":\n";
  TextTable table(std::cout, {{"key", std::string("DecodeContentEncoding").size()}, {"value"}});
  table.PrintHeader();
  table.PrintRow({"SniffBodies", Switch(settings.sniffBodies)});
  table.PrintRow({"CarrierMinBytes", std::to_string(settings.carrierMinBytes)});
  table.PrintRow({"TrueTypeRule", Switch(settings.trueTypeRule)});
  table.PrintRow({"DecodeContentEncoding", Switch(settings.decodeContentEncoding)});
}

}  // namespace

extern const OptionList kPolicyOptions{kOptions};

int RunPolicyCommand(const CommandCall& call) {
  return RunCheckAction(
      call, CheckPolicy, [](const std::string& root) { return LoadFrameworkSettings(root).policyFile; },
      RootSettings::kCheckedFirst,
      [](const std::string& root) { PrintExtractionSettings(LoadFrameworkSettings(root).baseDirectory); });
}

}  // namespace vorn_host
