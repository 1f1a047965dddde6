// DispatchDB.dll: the substitute dispatch engine, over the store the root's
// [store] settings choose. On SQLite each thread keeps one connection to
// the root's dispatch database, and every query reads the latest committed
// state, so files approved while the host runs count at once. On
// PostgreSQL the process keeps one approval cache (host/store/approval_cache.h),
// started when the library is loaded, which the queries read without ever
// waiting on the network.

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"
#include "host/dispatch_db/dispatch_store.h"
#include "host/store/approval_cache.h"
#include "host/store/pg_connection.h"
#include "host/store/store_settings.h"

namespace {

// Null while the database cannot be opened; tried again at the next query.
vorn_host::DispatchStore* ThreadStore() {
  thread_local std::optional<vorn_host::DispatchStore> store;
  if (!store) {
    vorn_host::DispatchStore opened;
    std::string error;
    const auto settings = vorn_host::LoadFrameworkSettings(vorn_host::CurrentRoot());
    if (!opened.Open(vorn_host::DispatchDatabasePath(settings), error)) return nullptr;
    store.emplace(std::move(opened));
  }
  return &*store;
}

// The engine of this process: the root's store settings, read once.
struct Engine {
  bool settingsValid = true;
  std::unique_ptr<vorn_host::ApprovalCache> cache;  // when the store is PostgreSQL
};

Engine StartEngine() {
  Engine engine;
  vorn_host::StoreSettings settings;
  std::string error;
  if (!vorn_host::LoadStoreSettings(vorn_host::CurrentRoot(), settings, error)) {
    // Fail closed: no file counts as approved until the settings are fixed.
    std::cerr << "vorn-host: dispatch engine answers no file: " << error << std::endl;
    engine.settingsValid = false;
  } else if (settings.backend == vorn_host::StoreBackend::kPostgresql) {
    engine.cache = std::make_unique<vorn_host::ApprovalCache>(settings.dsn);
    if (engine.cache->WaitLoaded(vorn_host::kPgDeadline))
      std::cerr << "vorn-host: dispatch engine answers from PostgreSQL, " << engine.cache->Status().fingerprints
                << " fingerprints" << std::endl;
    else
      std::cerr << "vorn-host: approvals in PostgreSQL not read yet: every file the fingerprint check sees is "
                   "refused until they are"
                << std::endl;
  }
  return engine;
}

// Started when the library is loaded (the module's initialisation), which
// waits a moment for the first copy, so that the first requests meet the
// approvals already made.
const Engine engine = StartEngine();

}  // namespace

VORN_HOST_EXPORT int32_t GetSendCount(const void*, uint32_t, const char* digest1, uint32_t length1, const char* digest2,
                                      uint32_t length2, const char* digest3, uint32_t length3) {
  if (!engine.settingsValid) return -1;
  if (engine.cache != nullptr) return engine.cache->SendCount(digest1, length1, digest2, length2, digest3, length3);
  vorn_host::DispatchStore* store = ThreadStore();
  if (store == nullptr) return -1;
  return store->SendCount(digest1, length1, digest2, length2, digest3, length3);
}

VORN_HOST_EXPORT void VornHostApprovalCacheStatus(VornApprovalCacheStatus* status) {
  if (status == nullptr) return;
  *status = {};
  if (engine.cache == nullptr) return;
  const vorn_host::ApprovalCacheStatus cached = engine.cache->Status();
  *status = {1,
             cached.follower.connected ? 1 : 0,
             cached.loaded ? 1 : 0,
             cached.fingerprints,
             cached.follower.reloads,
             cached.follower.disconnects};
}
