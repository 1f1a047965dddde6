#include "host/vorn_host/host_session.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "host/common/settings_table.h"
#include "host/dispatch_db/dispatch_store.h"
#include "host/module_external/audit_store.h"
#include "host/module_zerivuze/engine_signature.h"
#include "host/runtime/service_observers.h"
#include "host/store/store_settings.h"
#include "host/vorn_host/commands.h"

namespace vorn_host {
namespace {

// The module refuses an engine whose signature does not check out and then
// forbids every file that reaches the fingerprint check, approved or not:
// said once, at start, rather than discovered one refused upload at a time.
// Once per process, as every worker's session loads the same engine.
void ReportRefusedEngine(const FrameworkSettings& settings) {
  static std::atomic<bool> reported = false;
  if (SkipSignatureCheckSetting(settings.root)) return;
  const std::string engine = DispatchEnginePath(settings);
  const std::string publicKey = SigningKeys(settings.root).publicKey;
  if (VerifyFileSignature(engine, publicKey) || reported.exchange(true)) return;
  Fail("the dispatch engine " + engine + " is refused (missing, unsigned, or not signed by " + publicKey +
       "): every file the fingerprint check sees will be forbidden, approved or not (vorn-host init signs it)");
}

// Whether a file can be written where it is or, when it is not there yet,
// made in its directory.
bool Writable(const std::string& path) {
  if (access(path.c_str(), F_OK) == 0) return access(path.c_str(), W_OK) == 0;
  const std::filesystem::path directory = std::filesystem::path(path).parent_path();
  return access(directory.empty() ? "." : directory.c_str(), W_OK) == 0;
}

// A store the services cannot write loses what they record, one request at
// a time and silently for the user: said once, at start.
void ReportUnwritableStores(const FrameworkSettings& settings) {
  static std::atomic<bool> reported = false;
  const struct {
    const char* what;
    std::string path;
  } stores[] = {
      {"the audit database", AuditDatabasePath(settings.root)},
      {"the popup record", FrameworkPathSetting(settings.root, "popup", "record_file", "popups.log")},
      {"the log directory", settings.logDirectory + "/"},
  };
  if (reported.exchange(true)) return;
  for (const auto& store : stores)
    if (!Writable(store.path))
      Fail(std::string(store.what) + " " + store.path + " cannot be written: what goes there is lost");
}

bool UtfEightLocale() {
  const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return false;
  const std::string codeset = nl_langinfo_l(CODESET, user);
  freelocale(user);
  return codeset == "UTF-8";
}

}  // namespace

std::string ChooseCodePage(const std::string& root) {
  const char* chosen = std::getenv(kCodePageVariable);
  if (chosen != nullptr && *chosen != '\0') return chosen;
  std::string codePage = FrameworkSetting(root, "platform", "code_page", "");
  if (codePage.empty() && UtfEightLocale()) codePage = "65001";
  if (!codePage.empty()) setenv(kCodePageVariable, codePage.c_str(), 1);
  return codePage.empty() ? "936" : codePage;
}

HostPaths HostPathsFrom(const Arguments& arguments) {
  const HostPaths defaults = DefaultHostPaths();
  return {arguments.Option("module", defaults.modulePath),
          arguments.Option("framework-dir", defaults.frameworkDirectory)};
}

HostPaths DefaultHostPaths() {
  std::error_code unknown;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
  const std::filesystem::path installed = program.parent_path().parent_path() / VORN_INSTALL_LIBDIR / "vorn-host";
  const std::filesystem::path module = installed / "libVornWebFlowOutFileCtrl.so";
  if (!unknown && std::filesystem::exists(module, unknown))
    return {module.string(), (installed / "framework").string()};
  return {VORN_DEFAULT_MODULE_PATH, VORN_DEFAULT_FRAMEWORK_DIR};
}

std::string ChooseAuditStore(const std::string& root, bool record) {
  if (record) {
    unsetenv(kAuditDatabaseVariable);
    return AuditDatabasePath(root);
  }
  const std::string path = ReplayAuditDatabasePath(std::filesystem::absolute(root).string());
  setenv(kAuditDatabaseVariable, path.c_str(), 1);
  return path;
}

bool ExistingRoot(const Arguments& arguments, std::string& root) {
  root = arguments.Option("root", CurrentRoot());
  std::error_code unreadable;
  if (std::filesystem::is_directory(root, unreadable)) return true;
  Fail("no framework root at " + root + " (lay one out with: vorn-host init " + root + ")");
  return false;
}

int RunCheckAction(const CommandCall& call, int (*check)(const std::string& path),
                   std::string (*rootFile)(const std::string& root), RootSettings settings,
                   void (*afterRoot)(const std::string& root)) {
  const std::vector<std::string>& words = call.arguments.Positional();
  const std::string name = call.command.name;
  if (words.empty() || words.front() != "check") return call.UsageError(name + " needs the action check");
  if (words.size() > 2) return call.UsageError(name + " check takes at most one file");
  if (words.size() == 2) return check(words[1]);
  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  if (settings == RootSettings::kCheckedFirst && !SettingsAccepted(root)) return kExitUsage;
  const int result = check(rootFile(root));
  if (result == kExitOk && afterRoot) afterRoot(root);
  return result;
}

bool SettingsAccepted(const std::string& root) {
  if (const std::optional<SettingsProblem> problem = CheckRootSettings(root)) {
    Fail("settings file refused: " + problem->Describe());
    return false;
  }
  // The store's settings are checked beyond their kinds: a DSN that carries
  // a password, or PostgreSQL without one.
  StoreSettings store;
  std::string error;
  if (LoadStoreSettings(root, store, error)) return true;
  Fail("settings file refused: " + error);
  return false;
}

bool RootSettingsAccepted(const Arguments& arguments) {
  return SettingsAccepted(arguments.Option("root", CurrentRoot()));
}

SessionStart HostSession::Start(const std::string& root, const HostPaths& paths) {
  UseRoot(root);
  if (!SettingsAccepted(CurrentRoot())) return SessionStart::kSettingsRefused;
  settings_ = LoadFrameworkSettings(CurrentRoot());
  ChooseCodePage(settings_.root);
  if (const std::optional<PolicyProblem> problem = CheckPolicyFile(settings_.policyFile)) {
    Fail("policy file refused: " + problem->Describe());
    return SessionStart::kPolicyRefused;
  }
  LoadFailure failure;
  if (!host_.Load(paths.frameworkDirectory, paths.modulePath, failure)) {
    Fail(failure.Describe());
    return SessionStart::kFailed;
  }
  host_.Init();
  ObserveDispatchEngine(DispatchEnginePath(settings_));
  ReportRefusedEngine(settings_);
  ReportUnwritableStores(settings_);
  watcher_.emplace(settings_.policyFile, [this](const std::string& text) { host_.DeliverPolicy(text); });
  // The file may have changed since it was checked above; the module must
  // start on a policy that passed.
  if (watcher_->CheckNow() != PolicyChange::kDelivered) {
    const std::optional<PolicyProblem>& problem = watcher_->LastRefusal();
    Fail("policy file refused: " + (problem ? problem->Describe() : settings_.policyFile + ": cannot read"));
    return SessionStart::kPolicyRefused;
  }
  return SessionStart::kStarted;
}

}  // namespace vorn_host
