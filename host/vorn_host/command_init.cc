// vorn-host init DIR: lays out a framework root.

#include <iostream>

#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/root_layout.h"

namespace vorn_host {

namespace {
constexpr OptionSpec kOptions[] = {kFrameworkDirOption};
}  // namespace

extern const OptionList kInitOptions{kOptions};

int RunInitCommand(const CommandCall& call) {
  std::string error;
  if (call.arguments.Positional().size() != 1) return call.UsageError("init takes one directory");
  const std::string& root = call.arguments.Positional().front();
  std::vector<LaidOutFile> files;
  if (!LayOutRoot(root, HostPathsFrom(call.arguments).frameworkDirectory, files, error)) return Fail(error);
  std::cout << "framework root " << root << "\n";
  for (const LaidOutFile& file : files) std::cout << (file.created ? "  wrote " : "  kept  ") << file.path << "\n";
  return kExitOk;
}

}  // namespace vorn_host
