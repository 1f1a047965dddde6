// datamonplugin.ext: the host module whose policy service the module reads
// its settings through.

#include "host/common/ref_counted.h"
#include "host/datamonplugin/policy_service.h"

// One service for the life of the process; callers neither add nor release
// references.
VORN_HOST_EXPORT IPolicyService* GetServiceInterface() {
  static vorn_host::PolicyService* const service = new (std::nothrow) vorn_host::PolicyService();
  return service;
}
