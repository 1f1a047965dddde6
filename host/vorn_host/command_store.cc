// vorn-host store init: creates or migrates the schema of the shared store
// in the PostgreSQL database the root's [store] dsn names, and the monthly
// partitions of the audit table for the year ahead. Run again, it migrates
// what is older and creates the partitions still missing; on the SQLite
// backend it creates the root's own databases.

#include <ctime>
#include <iostream>

#include "host/dispatch_db/dispatch_store.h"
#include "host/module_external/audit_store.h"
#include "host/store/pg_connection.h"
#include "host/store/schema_migrations.h"
#include "host/store/store_settings.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"

namespace vorn_host {
namespace {

// Months of audit partitions made ahead: `store init` run monthly (or at
// least yearly) keeps records out of the default partition.
constexpr int kPartitionMonths = 13;

constexpr OptionSpec kOptions[] = {kRootOption};

int InitSqlite(const std::string& root) {
  std::string error;
  DispatchStore approvals;
  const std::string dispatchPath = DispatchDatabasePath(LoadFrameworkSettings(root));
  if (!approvals.Open(dispatchPath, error)) return Fail("cannot open the dispatch database " + error);
  AuditStore audit;
  const std::string auditPath = AuditDatabasePath(root);
  if (!audit.Open(auditPath, error)) return Fail("cannot open the audit database " + error);
  std::cout << "store: sqlite, the root's own databases " << dispatchPath << " and " << auditPath << " ready\n";
  return kExitOk;
}

int InitPostgres(const StoreSettings& settings) {
  std::string error;
  const PgConnection connection = ConnectPostgres(settings.dsn, error);
  if (connection == nullptr) return Fail(error);
  SchemaMigration migration;
  if (!MigrateSchema(connection.get(), migration, error)) return Fail("store init: " + error);
  int created = 0;
  if (!CreateAuditPartitions(connection.get(), static_cast<long long>(std::time(nullptr)), kPartitionMonths, created,
                             error))
    return Fail("store init: audit partitions: " + error);
  std::cout << "store: postgresql, database " << PQdb(connection.get()) << " as " << PQuser(connection.get())
            << ": schema version " << migration.to;
  if (migration.to == migration.from)
    std::cout << " (current)";
  else
    std::cout << " (from " << migration.from << ")";
  std::cout << ", " << created << " audit partitions created\n";
  return kExitOk;
}

}  // namespace

extern const OptionList kStoreOptions{kOptions};

int RunStoreCommand(const CommandCall& call) {
  const std::vector<std::string>& words = call.arguments.Positional();
  if (words.size() != 1 || words.front() != "init") return call.UsageError("store needs the action init");
  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  if (!SettingsAccepted(root)) return kExitUsage;
  StoreSettings settings;
  std::string error;
  if (!LoadStoreSettings(root, settings, error)) return Fail(error);
  return settings.backend == StoreBackend::kPostgresql ? InitPostgres(settings) : InitSqlite(root);
}

}  // namespace vorn_host
