// vorn-host init DIR: lays out a framework root. init --system lays out the
// root of the installed service: its settings and policy in /etc/vorn-host,
// the rest (databases, logs, keys, the signed engine) in /var/lib/vorn-host,
// owned by the service's user when it exists.

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/common/framework_root.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/root_layout.h"

namespace vorn_host {
namespace {

namespace fs = std::filesystem;

constexpr char kServiceUser[] = "vorn-host";

constexpr OptionSpec kOptions[] = {
    {"system", "", "lay out the service's root: settings in /etc/vorn-host, state in /var/lib/vorn-host"},
    {"config-dir", "DIR", "with --system: where the settings and the policy go (default /etc/vorn-host)"},
    {"state-dir", "DIR", "with --system: the framework root the service runs on (default /var/lib/vorn-host)"},
    {"user", "NAME", "with --system: the service's user, given the root (default vorn-host; it must exist)"},
    kFrameworkDirOption};

void PrintLaidOut(const std::string& root, const std::vector<LaidOutFile>& files) {
  std::cout << "framework root " << root << "\n";
  for (const LaidOutFile& file : files) std::cout << (file.created ? "  wrote " : "  kept  ") << file.path << "\n";
}

// The settings of the service: the policy in the configuration directory.
std::string SystemSettingsText(const std::string& configDirectory) {
  std::string text = DefaultSettingsText();
  const size_t section = text.find("[policy]\n");
  const size_t value = text.find("\nfile=", section);
  if (section != std::string::npos && value != std::string::npos)
    text.replace(value + 6, text.find('\n', value + 1) - value - 6, configDirectory + "/policy.json");
  return text;
}

// framework.ini lives in the configuration directory; the root names it by
// a symbolic link, since the framework reads it from the root.
bool LinkSettings(const fs::path& config, const fs::path& state, std::vector<LaidOutFile>& files, std::string& error) {
  std::error_code failure;
  fs::create_directories(config, failure);
  if (!failure) fs::create_directories(state, failure);
  if (failure) {
    error = "cannot create " + config.string() + " and " + state.string() + ": " + failure.message();
    return false;
  }
  const fs::path settings = config / kSettingsFileName;
  if (!fs::exists(settings, failure)) {
    std::ofstream(settings) << SystemSettingsText(config.string());
    files.push_back({settings.string(), true});
  } else {
    files.push_back({settings.string(), false});
  }
  const fs::path link = state / kSettingsFileName;
  if (fs::exists(fs::symlink_status(link, failure))) return true;
  fs::create_symlink(settings, link, failure);
  if (failure) {
    error = "cannot link " + link.string() + " to " + settings.string() + ": " + failure.message();
    return false;
  }
  files.push_back({link.string(), true});
  return true;
}

// The service writes its state as its own user; the settings stay root's.
// False after saying which file could not be given, and why.
bool GiveToServiceUser(const fs::path& state, const std::string& name, uid_t uid, gid_t gid) {
  std::error_code failure;
  bool given = true;
  const auto own = [&](const fs::path& path) {
    if (lchown(path.c_str(), uid, gid) == 0) return;
    Fail("cannot give " + path.string() + " to " + name + ": " + std::strerror(errno));
    given = false;
  };
  own(state);
  for (auto walk = fs::recursive_directory_iterator(state, failure);
       !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure))
    own(walk->path());
  return given;
}

int InitSystem(const CommandCall& call) {
  const fs::path config = fs::absolute(call.arguments.Option("config-dir", "/etc/vorn-host"));
  const fs::path state = fs::absolute(call.arguments.Option("state-dir", "/var/lib/vorn-host"));
  const std::string userName = call.arguments.Option("user", kServiceUser);
  // Looked up before anything is written: a root its service cannot write
  // would only fail later, at the first upload.
  const passwd* user = getpwnam(userName.c_str());
  if (user == nullptr)
    return Fail("no user " + userName + " to give " + state.string() + " to: make it (systemd-sysusers, or useradd " +
                "--system " + userName + ") and run init --system again; nothing was written");
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  std::vector<LaidOutFile> files;
  std::string error;
  if (!LinkSettings(config, state, files, error) ||
      !LayOutRoot(state.string(), HostPathsFrom(call.arguments).frameworkDirectory, files, error))
    return Fail(error);
  PrintLaidOut(state.string(), files);
  return GiveToServiceUser(state, userName, uid, gid) ? kExitOk : kExitFailure;
}

}  // namespace

extern const OptionList kInitOptions{kOptions};

int RunInitCommand(const CommandCall& call) {
  const bool system = call.arguments.Has("system");
  if (!system && (call.arguments.Has("config-dir") || call.arguments.Has("state-dir") || call.arguments.Has("user")))
    return call.UsageError("--config-dir, --state-dir and --user go with --system");
  if (system) {
    if (!call.arguments.Positional().empty()) return call.UsageError("init --system takes no directory");
    return InitSystem(call);
  }
  if (call.arguments.Positional().size() != 1) return call.UsageError("init takes one directory");
  const std::string& root = call.arguments.Positional().front();
  std::vector<LaidOutFile> files;
  std::string error;
  if (!LayOutRoot(root, HostPathsFrom(call.arguments).frameworkDirectory, files, error)) return Fail(error);
  PrintLaidOut(root, files);
  return kExitOk;
}

}  // namespace vorn_host
