#pragma once
// What the commands that run the module share: finding the framework root,
// the module and the framework libraries, and keeping the module on the
// current policy.

#include <optional>
#include <string>

#include "host/common/framework_root.h"
#include "host/runtime/module_host.h"
#include "host/vorn_host/arguments.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/policy_watcher.h"

namespace vorn_host {

// --module and --framework-dir, by default the module and the framework
// libraries of this build.
struct HostPaths {
  std::string modulePath;
  std::string frameworkDirectory;
};
HostPaths HostPathsFrom(const Arguments& arguments);
// Installed (cmake --install), the program finds the module and the
// framework libraries in <prefix>/<libdir>/vorn-host beside it; in the build
// tree, those of the build.
HostPaths DefaultHostPaths();

// --root, else VORN_HOST_ROOT, else the default root; false after printing
// the failure when it is not a directory.
bool ExistingRoot(const Arguments& arguments, std::string& root);

// `NAME check [FILE]`: runs `check` on FILE, else on `rootFile` of the
// --root (else current) root, after SettingsAccepted when `settings` says
// so (the file's name came from them), then `afterRoot` on the root when
// its file passed; usage errors for any other words.
enum class RootSettings { kCheckedFirst, kNotChecked };
int RunCheckAction(const CommandCall& call, int (*check)(const std::string& path),
                   std::string (*rootFile)(const std::string& root), RootSettings settings,
                   void (*afterRoot)(const std::string& root) = nullptr);

// Whether framework.ini under `root` passes the check of settings_table.h;
// false after printing where it does not. Every command that reads the
// root's settings refuses such a file (exit code 2), since a misspelt key
// would read as its default (a wrong database, a policy not meant).
bool SettingsAccepted(const std::string& root);
// The same for --root (else the current root) of `arguments`.
bool RootSettingsAccepted(const Arguments& arguments);

// Where the audit service of this process stores records: the root's audit
// database when `record`, else the separate store of replayed requests
// (ReplayAuditDatabasePath), so that replays never mix with real uploads.
// Before the framework is loaded. The path chosen.
std::string ChooseAuditStore(const std::string& root, bool record);

// The module's code page (VORN_ACP, read when the module first converts
// text): a VORN_ACP already set stays; else framework.ini [platform]
// code_page; else 65001 (UTF-8) when the user's locale is UTF-8, or the
// module's default, 936. Before the module is loaded. The code page chosen.
inline constexpr char kCodePageVariable[] = "VORN_ACP";
std::string ChooseCodePage(const std::string& root);

// --record: replayed requests go to the root's audit database.
inline constexpr OptionSpec kRecordOption{
    "record", "", "store the audit records in the root's audit database (default: replay-audit.db beside it)"};

// How HostSession::Start ended; each is the exit code a command ends with.
// kDispatchRefused: a serving command without a dispatch database (a
// configuration error, like a refused policy or settings file).
enum class SessionStart { kStarted = 0, kFailed = 1, kPolicyRefused = 2, kSettingsRefused = 2, kDispatchRefused = 3 };
inline int ExitCodeOf(SessionStart start) {
  return start == SessionStart::kDispatchRefused ? 2 : static_cast<int>(start);
}

// The module running on one framework root, following its policy file.
class HostSession {
 public:
  // Makes `root` the framework root, checks its policy file, loads framework
  // and module, initialises the module and delivers the policy file. After
  // printing the failure: kSettingsRefused for a framework.ini and
  // kPolicyRefused for a policy file that fails its check (the module is not
  // loaded), kFailed for anything else.
  [[nodiscard]] SessionStart Start(const std::string& root, const HostPaths& paths);

  ModuleHost& Module() { return host_; }
  const FrameworkSettings& Settings() const { return settings_; }
  // Delivers the policy again when its file changed and passes the check.
  PolicyChange FollowPolicy() { return watcher_->CheckNow(); }
  // Checks and delivers the policy file again even when it looks unchanged.
  PolicyChange ReloadPolicy() { return watcher_->CheckAgain(); }
  const PolicyWatcher& Policy() const { return *watcher_; }

 private:
  ModuleHost host_;
  FrameworkSettings settings_;
  std::optional<PolicyWatcher> watcher_;
};

}  // namespace vorn_host
