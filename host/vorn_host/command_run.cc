// vorn-host run: the module on a framework root (a temporary one with the
// default policy unless --root names one) judging a few built-in requests.

#include <cstdio>
#include <iostream>
#include <vector>

#include "host/runtime/service_observers.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/console_lines.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/outcome_table.h"
#include "host/vorn_host/root_layout.h"
#include "host/vorn_host/upload_requests.h"

namespace vorn_host {
namespace {

struct BuiltInRequest {
  std::string name;
  std::string remoteAddress;
  uint32_t remotePort;
  std::string bytes;
};

std::vector<BuiltInRequest> BuiltInRequests() {
  return {
      {"page view", "192.0.2.10", 80, GetRequest("/index.html", "www.example.test")},
      {"notes.txt to white-listed host", "192.0.2.20", 80,
       MultipartUpload("/upload", "files.example.test", "notes.txt", "meeting notes\n")},
      {"budget.xlsx to white-listed host", "192.0.2.20", 80,
       MultipartUpload("/upload", "files.example.test", "budget.xlsx", "PK\x03\x04 spreadsheet")},
      {"notes.txt to other host", "192.0.2.30", 80,
       MultipartUpload("/api/files", "share.example.test", "notes.txt", "meeting notes\n")},
  };
}

std::string MaskText(uint64_t mask) {
  char text[64];
  std::snprintf(text, sizeof(text), "%llu (0x%llx)", static_cast<unsigned long long>(mask),
                static_cast<unsigned long long>(mask));
  return text;
}

int RunOnRoot(const std::string& root, bool temporary, const HostPaths& paths, bool record) {
  const std::string auditStore = ChooseAuditStore(root, record);
  // The module's popup-action lines among the rows, in UTF-8.
  const ModuleConsole console(ModuleLines::kConverted);
  HostSession session;
  if (const SessionStart started = session.Start(root, paths); started != SessionStart::kStarted)
    return ExitCodeOf(started);
  std::cout << "framework root:  " << root << (temporary ? " (temporary)" : "") << "\n"
            << "module:          " << paths.modulePath << "\n"
            << "timer handler:   " << (session.Module().TimerHandlerRegistered() ? "registered" : "none") << "\n"
            << "capability mask: " << MaskText(session.Module().Capabilities()) << "\n"
            << "audit records:   " << auditStore << "\n\n";

  const std::vector<BuiltInRequest> requests = BuiltInRequests();
  OutcomeTable table(std::cout, {{"request", 32}, {"destination", 15}});
  table.PrintHeader();
  for (const BuiltInRequest& request : requests)
    table.PrintRow({request.name, request.remoteAddress + ":" + std::to_string(request.remotePort)},
                   session.Module().JudgeObserved(request.remoteAddress, request.remotePort, request.bytes));
  // Written before a temporary root is removed under the audit writer.
  FlushAuditRecords();
  return kExitOk;
}

constexpr OptionSpec kOptions[] = {kRecordOption, kRootOption, kModuleOption, kFrameworkDirOption};

}  // namespace

extern const OptionList kRunOptions{kOptions};

int RunRunCommand(const CommandCall& call) {
  std::string error;
  if (!call.arguments.Positional().empty()) return call.UsageError("run takes no file arguments");
  const HostPaths paths = HostPathsFrom(call.arguments);
  if (call.arguments.Has("root")) {
    std::string root;
    if (!ExistingRoot(call.arguments, root)) return kExitFailure;
    return RunOnRoot(root, false, paths, call.arguments.Has("record"));
  }
  const TemporaryDirectory temporary;
  if (temporary.Path().empty()) return Fail("cannot make a temporary framework root");
  std::vector<LaidOutFile> files;
  if (!LayOutRoot(temporary.Path(), paths.frameworkDirectory, files, error)) return Fail(error);
  return RunOnRoot(temporary.Path(), true, paths, call.arguments.Has("record"));
}

}  // namespace vorn_host
