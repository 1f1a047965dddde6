#include "host/vorn_host/host_session.h"

#include <filesystem>

#include "host/vorn_host/commands.h"

namespace vorn_host {

HostPaths HostPathsFrom(const Arguments& arguments) {
  return {arguments.Option("module", VORN_DEFAULT_MODULE_PATH),
          arguments.Option("framework-dir", VORN_DEFAULT_FRAMEWORK_DIR)};
}

bool ExistingRoot(const Arguments& arguments, std::string& root) {
  root = arguments.Option("root", CurrentRoot());
  std::error_code unreadable;
  if (std::filesystem::is_directory(root, unreadable)) return true;
  Fail("no framework root at " + root + " (lay one out with: vorn-host init " + root + ")");
  return false;
}

bool HostSession::Start(const std::string& root, const HostPaths& paths) {
  UseRoot(root);
  settings_ = LoadFrameworkSettings(CurrentRoot());
  LoadFailure failure;
  if (!host_.Load(paths.frameworkDirectory, paths.modulePath, failure)) {
    Fail(failure.Describe());
    return false;
  }
  host_.Init();
  watcher_.emplace(settings_.policyFile, [this](const std::string& text) { host_.DeliverPolicy(text); });
  watcher_->CheckNow();
  return true;
}

}  // namespace vorn_host
