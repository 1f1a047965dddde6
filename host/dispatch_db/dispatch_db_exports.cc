// DispatchDB.dll: the substitute dispatch engine. Each thread keeps one
// connection to the dispatch database of the framework root named by
// VORN_HOST_ROOT; every query reads the latest committed state, so files
// approved while the host runs count at once.

#include <cstdint>
#include <optional>
#include <string>

#include "host/common/framework_root.h"
#include "host/common/ref_counted.h"
#include "host/dispatch_db/dispatch_store.h"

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

}  // namespace

VORN_HOST_EXPORT int32_t GetSendCount(const void*, uint32_t, const char* digest1, uint32_t length1, const char* digest2,
                                      uint32_t length2, const char* digest3, uint32_t length3) {
  vorn_host::DispatchStore* store = ThreadStore();
  if (store == nullptr) return -1;
  return store->SendCount(digest1, length1, digest2, length2, digest3, length3);
}
