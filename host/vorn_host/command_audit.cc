// vorn-host audit: the audit records the module submitted, as a table, or
// with --json one JSON object per line; --since, --until and --result keep
// some of them, --replays reads the store of replayed requests instead.
// With the PostgreSQL store it reads the fleet's shared table, every node's
// records or, with --node, one node's.

#include <iostream>

#include "host/store/pg_audit_reader.h"
#include "host/store/store_settings.h"
#include "host/vorn_host/audit_table.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"

namespace vorn_host {
namespace {

constexpr OptionSpec kOptions[] = {
    {"json", "", "one JSON object per record and line instead of the table"},
    {"since", "TIME",
     "only records received at or after TIME (2026-05-01, \"2026-05-01 14:03\", 2026-05-01T12:03:00Z, @SECONDS)"},
    {"until", "TIME", "only records received at or before TIME"},
    {"result", "RESULT", "only records with this result: allowed or forbidden"},
    {"replays", "", "the records of replayed requests (replay and run without --record) instead"},
    {"node", "NAME", "only the records judged by this node of the fleet (the shared PostgreSQL store)"},
    kRootOption};

bool ReadFilter(const CommandCall& call, AuditFilter& filter, std::string& error) {
  for (const char* bound : {"since", "until"}) {
    if (!call.arguments.Has(bound)) continue;
    const std::optional<int64_t> time = ParseAuditTime(call.arguments.Option(bound));
    if (!time) {
      error = std::string("--") + bound + " needs a time such as 2026-05-01, \"2026-05-01 14:03\" or @SECONDS";
      return false;
    }
    (std::string(bound) == "since" ? filter.since : filter.until) = time;
  }
  filter.result = call.arguments.Option("result");
  if (!filter.result.empty() && filter.result != "allowed" && filter.result != "forbidden") {
    error = "--result needs allowed or forbidden";
    return false;
  }
  return true;
}

// The shared table, filtered by node and time there; false after printing
// the failure.
bool ReadSharedRecords(const StoreSettings& settings, const CommandCall& call, const AuditFilter& filter,
                       std::vector<AuditRecord>& records) {
  std::string error;
  const PgConnection connection = ConnectPostgres(settings.dsn, error);
  if (connection != nullptr &&
      ReadSharedAudit(connection.get(), {call.arguments.Option("node"), filter.since, filter.until}, records, error))
    return true;
  Fail("cannot read the shared audit records: " + error);
  return false;
}

}  // namespace

extern const OptionList kAuditOptions{kOptions};

int RunAuditCommand(const CommandCall& call) {
  if (!call.arguments.Positional().empty()) return call.UsageError("audit takes no file arguments");
  AuditFilter filter;
  std::string error;
  if (!ReadFilter(call, filter, error)) return call.UsageError(error);
  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  if (!SettingsAccepted(root)) return kExitUsage;
  StoreSettings settings;
  if (!LoadStoreSettings(root, settings, error)) return Fail(error);
  const bool shared = settings.backend == StoreBackend::kPostgresql && !call.arguments.Has("replays");
  if (call.arguments.Has("node") && !shared)
    return call.UsageError("--node reads the shared store of a fleet ([store] backend = postgresql)");
  const std::string databasePath =
      call.arguments.Has("replays") ? ReplayAuditDatabasePath(root) : AuditDatabasePath(root);
  std::vector<AuditRecord> all;
  if (!(shared ? ReadSharedRecords(settings, call, filter, all) : ReadAuditRecords(databasePath, all)))
    return kExitFailure;
  std::vector<AuditRecord> records;
  for (AuditRecord& record : all)
    if (filter.Keeps(record)) records.push_back(std::move(record));
  if (call.arguments.Has("json")) {
    WriteJsonLines(records, std::cout);
    return kExitOk;
  }
  std::cout << (shared ? "shared audit table" : "audit database " + databasePath) << ": "
            << Counted(records.size(), "record", "records") << "\n";
  if (!records.empty()) PrintAuditTable(std::cout, records);
  return kExitOk;
}

}  // namespace vorn_host
