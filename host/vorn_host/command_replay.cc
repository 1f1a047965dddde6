// vorn-host replay FILE... --remote ADDR:PORT: feeds raw request files to the
// module, one request event each, in order, following policy file changes
// between them, and prints each request's outcome.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "host/common/text_file.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/console_lines.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/outcome_table.h"

namespace vorn_host {
namespace {

struct Destination {
  std::string address;
  uint32_t port = 0;
};

bool ParseDestination(const std::string& text, Destination& destination) {
  uint16_t port = 0;
  if (!ParseAddressAndPort(text, destination.address, port)) return false;
  destination.port = port;
  return true;
}

constexpr OptionSpec kOptions[] = {
    {"remote", "ADDR:PORT", "the destination every request goes to ([ADDR]:PORT for IPv6)"},
    kRecordOption,
    kRootOption,
    kModuleOption,
    kFrameworkDirOption};

}  // namespace

extern const OptionList kReplayOptions{kOptions};

int RunReplayCommand(const CommandCall& call) {
  std::string error;
  const std::vector<std::string>& files = call.arguments.Positional();
  if (files.empty()) return call.UsageError("replay needs at least one request file");
  Destination destination;
  if (!ParseDestination(call.arguments.Option("remote"), destination))
    return call.UsageError("replay needs --remote ADDR:PORT");

  for (const std::string& file : files)
    if (access(file.c_str(), R_OK) != 0) return Fail("cannot read " + file + ": " + std::strerror(errno));

  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  ChooseAuditStore(root, call.arguments.Has("record"));
  // The module's popup-action lines among the rows, in UTF-8.
  const ModuleConsole console(ModuleLines::kConverted);
  HostSession session;
  if (const SessionStart started = session.Start(root, HostPathsFrom(call.arguments));
      started != SessionStart::kStarted)
    return ExitCodeOf(started);

  size_t nameWidth = 0;
  for (const std::string& file : files) nameWidth = std::max(nameWidth, file.size());
  const std::string destinationText = destination.address + ":" + std::to_string(destination.port);
  OutcomeTable table(std::cout, {{"file", nameWidth}, {"destination", destinationText.size()}});
  table.PrintHeader();
  // Each file is read when its turn comes, so that one still being written
  // (a pipe) counts, and the policy is looked at after that wait.
  for (const std::string& file : files) {
    std::string request;
    std::string error;
    if (!ReadTextFile(file, request, &error)) return Fail("cannot read " + file + ": " + error);
    ReportPolicyChange(session.Policy(), session.FollowPolicy(), std::cout);
    table.PrintRow({file, destinationText},
                   session.Module().JudgeObserved(destination.address, destination.port, request));
  }
  return kExitOk;
}

}  // namespace vorn_host
