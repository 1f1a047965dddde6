// DispatchDB.dll: the substitute dispatch engine. Each query opens the
// dispatch database of the framework root named by VORN_HOST_ROOT, so that
// files approved while the host runs count at once.

#include <cstdint>
#include <string>

#include "host/common/framework_root.h"
#include "host/common/ref_counted.h"
#include "host/dispatch_db/dispatch_store.h"

VORN_HOST_EXPORT int32_t GetSendCount(const void*, uint32_t, const char* digest1, uint32_t length1,
                                      const char* digest2, uint32_t length2, const char* digest3, uint32_t length3) {
  vorn_host::DispatchStore store;
  std::string error;
  if (!store.Open(vorn_host::DispatchDatabasePath(vorn_host::LoadFrameworkSettings(vorn_host::CurrentRoot())), error))
    return -1;
  return store.SendCount(digest1, length1, digest2, length2, digest3, length3);
}
