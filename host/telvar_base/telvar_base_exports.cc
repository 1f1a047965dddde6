// TelvarBase.dll: the framework's base library.

#include "host/common/ref_counted.h"
#include "host/telvar_base/conversion_service.h"
#include "host/telvar_base/module_locator.h"

namespace {

constexpr vorn_host::ObjectFactory kFactories[] = {
    {&iid::kModuleLocator, vorn_host::MakeObject<vorn_host::ModuleLocator>},
    {&iid::kBaseService, vorn_host::MakeObject<vorn_host::ConversionService>},
    {&iid::kTelvarObject1, vorn_host::MakeObject<vorn_host::PlainObject<iid::kTelvarObject1>>},
    {&iid::kTelvarObject2, vorn_host::MakeObject<vorn_host::PlainObject<iid::kTelvarObject2>>},
    {&iid::kTelvarObject3, vorn_host::MakeObject<vorn_host::PlainObject<iid::kTelvarObject3>>},
};

}  // namespace

VORN_HOST_EXPORT int32_t CreateTelvarObject(const GUID* iid, void** out) {
  return vorn_host::CreateFromTable(kFactories, iid, out);
}
