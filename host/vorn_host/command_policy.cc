// vorn-host policy check [FILE]: whether a policy file would be accepted
// (the root's policy file when no FILE is given), and the policy it gives
// the module, every key with its default filled in. vorn-host policy push
// FILE: the same check, then the file stored as the policy in force: a new
// version in PostgreSQL that every node of the fleet takes, or on SQLite the
// root's policy file replaced.

#include <iostream>

#include "host/common/text_file.h"
#include "host/datamonplugin/policy_check.h"
#include "host/store/policy_follower.h"
#include "host/store/store_settings.h"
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
  const bool push = !words.empty() && words.front() == "push";
  if (words.empty() || (words.front() != "check" && !push))
    return call.UsageError("policy needs the action check or push");
  if (push && words.size() != 2) return call.UsageError("policy push takes one file");
  if (words.size() > 2) return call.UsageError("policy check takes at most one file");
  if (!push && words.size() == 2) return CheckPolicy(words[1]);
  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  if (push) return PushPolicyFile(words[1], root);
  return CheckPolicy(LoadFrameworkSettings(root).policyFile);
}

}  // namespace vorn_host
