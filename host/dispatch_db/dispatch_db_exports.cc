// DispatchDB.dll: the substitute dispatch engine, over the store the root's
// [store] settings choose. On SQLite the judging threads share connections
// to the dispatch database of the framework root named by VORN_HOST_ROOT,
// looked at before every query (DispatchWatch); every query reads the
// latest committed state, so files approved while the host runs count at
// once. The database is never created here: without one, every query is
// answered -1. A query that meets a fault is answered -1 too, and the fault
// is told to the host's observer on the querying thread. On PostgreSQL the
// process keeps one approval cache (host/store/approval_cache.h), started
// when the library is loaded, which the queries read without ever waiting
// on the network.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"
#include "host/dispatch_db/dispatch_watch.h"
#include "host/store/approval_cache.h"
#include "host/store/pg_connection.h"
#include "host/store/store_settings.h"

namespace {

// framework.ini [dispatch] busy_ms: how long a query waits for another
// process's lock.
constexpr std::chrono::milliseconds kDefaultBusyWait{200};
constexpr std::chrono::milliseconds kMaxBusyWait{10000};

// Both live as long as the engine library: the module unloads it after its
// last query (Uninit), which closes the pooled connections with it.
vorn_host::ObserverSlot<VornDispatchFaultObserver>& FaultObservers() {
  static vorn_host::ObserverSlot<VornDispatchFaultObserver> observers;
  return observers;
}

// One for the process, made at the first query.
vorn_host::DispatchWatch& Watch() {
  static vorn_host::DispatchWatch watch = [] {
    const std::string root = vorn_host::CurrentRoot();
    return vorn_host::DispatchWatch(
        vorn_host::DispatchDatabasePath(vorn_host::LoadFrameworkSettings(root)),
        vorn_host::FrameworkMillisecondsSetting(root, "dispatch", "busy_ms", kDefaultBusyWait, kMaxBusyWait),
        std::cerr);
  }();
  return watch;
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
  vorn_host::DispatchFault fault = vorn_host::DispatchFault::kNone;
  const int32_t count = Watch().SendCount(digest1, length1, digest2, length2, digest3, length3, fault);
  if (fault != vorn_host::DispatchFault::kNone) FaultObservers().Notify(static_cast<int32_t>(fault));
  return count;
}

VORN_HOST_EXPORT void VornHostObserveDispatchFaults(VornDispatchFaultObserver observer, void* context) {
  FaultObservers().Set(observer, context);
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
