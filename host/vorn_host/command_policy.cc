// vorn-host policy check [FILE]: whether a policy file would be accepted
// (the root's policy file when no FILE is given), and the policy it gives
// the module, every key with its default filled in; for the root's policy,
// also the extraction settings the module reads beside it. vorn-host policy
// push FILE: the same check, then the file stored as the policy in force: a
// new version in PostgreSQL that every node of the fleet takes, or on SQLite
// the root's policy file replaced.

#include <filesystem>
#include <iostream>

#include "extract/webmail_settings.h"
#include "host/common/text_file.h"
#include "host/datamonplugin/policy_check.h"
#include "host/store/policy_follower.h"
#include "host/store/store_settings.h"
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

int PushPolicyFile(const std::string& path, const std::string& root) {
  if (const std::optional<PolicyProblem> problem = CheckPolicyFile(path))
    return Fail("policy file refused, nothing pushed: " + problem->Describe());
  std::string text, error;
  if (!ReadRegularFile(path, text, error)) return Fail("cannot read " + path + ": " + error);
  StoreSettings settings;
  if (!LoadStoreSettings(root, settings, error)) return Fail(error);
  if (settings.backend == StoreBackend::kSqlite) {
    const std::string target = LoadFrameworkSettings(root).policyFile;
    if (!ReplaceFile(target, text, error)) return Fail(error);
    std::cout << "policy file " << path << ": accepted, written to " << target << "\n";
    return kExitOk;
  }
  const PgConnection connection = ConnectPostgres(settings.dsn, error);
  int64_t version = 0;
  if (connection == nullptr || !PushPolicy(connection.get(), text, version, error))
    return Fail("policy not pushed: " + error);
  std::cout << "policy file " << path << ": accepted, pushed as version " << version << "\n";
  return kExitOk;
}

}  // namespace

extern const OptionList kPolicyOptions{kOptions};

int RunPolicyCommand(const CommandCall& call) {
  const std::vector<std::string>& words = call.arguments.Positional();
  if (words.empty() || (words.front() != "check" && words.front() != "push"))
    return call.UsageError("policy needs the action check or push");
  if (words.front() == "check")
    return RunCheckAction(
        call, CheckPolicy, [](const std::string& root) { return LoadFrameworkSettings(root).policyFile; },
        RootSettings::kCheckedFirst,
        [](const std::string& root) { PrintExtractionSettings(LoadFrameworkSettings(root).baseDirectory); });
  if (words.size() != 2) return call.UsageError("policy push takes one file");
  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  if (!SettingsAccepted(root)) return kExitUsage;
  return PushPolicyFile(words[1], root);
}

}  // namespace vorn_host
