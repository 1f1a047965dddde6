// DispatchDB.dll: the substitute dispatch engine. The judging threads share
// connections to the dispatch database of the framework root named by
// VORN_HOST_ROOT, looked at before every query (DispatchWatch); every query
// reads the latest committed state, so files approved while the host runs
// count at once. The database is never created here: without one, every
// query is answered -1. A query that meets a fault is answered -1 too, and
// the fault is told to the host's observer on the querying thread.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"
#include "host/dispatch_db/dispatch_watch.h"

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

}  // namespace

VORN_HOST_EXPORT int32_t GetSendCount(const void*, uint32_t, const char* digest1, uint32_t length1, const char* digest2,
                                      uint32_t length2, const char* digest3, uint32_t length3) {
  vorn_host::DispatchFault fault = vorn_host::DispatchFault::kNone;
  const int32_t count = Watch().SendCount(digest1, length1, digest2, length2, digest3, length3, fault);
  if (fault != vorn_host::DispatchFault::kNone) FaultObservers().Notify(static_cast<int32_t>(fault));
  return count;
}

VORN_HOST_EXPORT void VornHostObserveDispatchFaults(VornDispatchFaultObserver observer, void* context) {
  FaultObservers().Set(observer, context);
}
