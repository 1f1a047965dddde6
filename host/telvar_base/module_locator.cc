#include "host/telvar_base/module_locator.h"

#include "platform/code_page.h"
#include "platform/library.h"

namespace vorn_host {

void* ModuleLocator::FindModule(const char16_t* name) {
  if (name == nullptr || *name == u'\0') return nullptr;
  return platform::FindLoadedModule(platform::Utf16ToBytes(platform::kCodePageUtf8, name).c_str());
}

}  // namespace vorn_host
