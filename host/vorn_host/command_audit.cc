// vorn-host audit: the audit records the module submitted, as a table, or
// with --json one JSON object per line.

#include <iostream>

#include "host/vorn_host/audit_table.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"

namespace vorn_host {

namespace {
constexpr OptionSpec kOptions[] = {{"json", "", "one JSON object per record and line instead of the table"}, kRootOption};
}  // namespace

extern const OptionList kAuditOptions{kOptions};

int RunAuditCommand(const CommandCall& call) {
  if (!call.arguments.Positional().empty()) return call.UsageError("audit takes no file arguments");
  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  std::vector<AuditRecord> records;
  if (!ReadAuditRecords(root, records)) return kExitFailure;
  if (call.arguments.Has("json")) {
    WriteJsonLines(records, std::cout);
    return kExitOk;
  }
  std::cout << "audit database " << AuditDatabasePath(root) << ": " << records.size() << " records\n";
  if (!records.empty()) PrintAuditTable(std::cout, records);
  return kExitOk;
}

}  // namespace vorn_host
