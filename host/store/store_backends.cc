#include "host/store/store_backends.h"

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

}  // namespace vorn_host
