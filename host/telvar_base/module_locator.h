#pragma once
// The framework's module locator: finds a service module by its registered
// name, which is the soname of the library the host loaded for it.

#include "host/common/ref_counted.h"

namespace vorn_host {

class ModuleLocator final : public SmartObject<IModuleLocator> {
 public:
  ModuleLocator() : SmartObject(iid::kModuleLocator) {}

  // The handle of the loaded library named `name`, or null; never loads one.
  void* FindModule(const char16_t* name) override;
};

}  // namespace vorn_host
