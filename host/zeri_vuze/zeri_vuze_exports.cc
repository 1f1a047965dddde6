// ZeriVuze.dll: the framework's second base library; the module only creates
// and holds its object.

#include "host/common/ref_counted.h"

namespace {

constexpr vorn_host::ObjectFactory kFactories[] = {
    {&iid::kZeriVuzeObject, vorn_host::MakeObject<vorn_host::PlainObject<iid::kZeriVuzeObject>>},
};

}  // namespace

VORN_HOST_EXPORT int32_t CreateTelvarObject(const GUID* iid, void** out) {
  return vorn_host::CreateFromTable(kFactories, iid, out);
}
