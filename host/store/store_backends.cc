#include "host/store/store_backends.h"

#include <iostream>

#include "host/common/framework_root.h"
#include "host/dispatch_db/dispatch_store.h"
#include "host/store/pg_approval_store.h"
#include "host/store/store_settings.h"

namespace vorn_host {

std::unique_ptr<ApprovalStore> OpenApprovalStore(const std::string& root, std::string& where, std::string& error) {
  StoreSettings settings;
  if (!LoadStoreSettings(root, settings, error)) return nullptr;
  if (settings.backend == StoreBackend::kPostgresql) {
    where = "the shared approvals in PostgreSQL";
    auto store = std::make_unique<PgApprovalStore>();
    if (!store->Open(settings.dsn, error)) return nullptr;
    return store;
  }
  where = DispatchDatabasePath(LoadFrameworkSettings(root));
  auto store = std::make_unique<DispatchStore>();
  if (!store->Open(where, error)) {
    error = "cannot open the dispatch database " + error;
    return nullptr;
  }
  return store;
}

std::unique_ptr<PolicyFollower> FollowSharedPolicy(const std::string& root, std::string& error) {
  StoreSettings settings;
  if (!LoadStoreSettings(root, settings, error) || settings.backend != StoreBackend::kPostgresql) return nullptr;
  const std::string policyPath = LoadFrameworkSettings(root).policyFile;
  const auto deadline = std::chrono::steady_clock::now() + kPgDeadline;
  PolicyTaken taken;
  std::string unreachable;
  const PgConnection connection = ConnectPostgresBy(settings.dsn, deadline, -1, unreachable);
  if (connection == nullptr || !TakeNewestPolicy(connection.get(), deadline, -1, policyPath, taken, unreachable))
    std::cerr << "vorn-host: policy in PostgreSQL unreachable at start, " << policyPath
              << " keeps the last policy taken: " << unreachable << std::endl;
  return std::make_unique<PolicyFollower>(settings.dsn, policyPath, taken);
}

}  // namespace vorn_host
