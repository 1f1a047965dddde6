#pragma once
// The substitute framework's objects: the object protocol of
// framework/smart_object.h, and the factory tables of CreateTelvarObject.

#include <cstddef>
#include <cstdint>
#include <new>

#include "framework/framework_interfaces.h"
#include "framework/guid.h"
#include "framework/smart_object.h"
#include "host/common/results.h"

namespace vorn_host {

// An object that offers nothing beyond the object protocol.
template <const GUID& Iid>
class PlainObject final : public SmartObject<ISmartUnknown> {
 public:
  PlainObject() : SmartObject(Iid) {}
};

// One entry of a library's CreateTelvarObject: the identifier it answers and
// how the object is made, as the interface pointer for that identifier with
// one reference, or null without memory.
struct ObjectFactory {
  const GUID* iid;
  void* (*create)();
};

template <typename Object>
void* MakeObject() {
  return static_cast<typename Object::InterfaceType*>(new (std::nothrow) Object());
}

// CreateTelvarObject over a table of factories: the new object with one
// reference in *out, or 0x80004002 with *out untouched for an identifier not
// in the table.
template <size_t N>
int32_t CreateFromTable(const ObjectFactory (&factories)[N], const GUID* iid, void** out) {
  if (iid == nullptr || out == nullptr) return kResultInvalidArgument;
  for (const ObjectFactory& factory : factories) {
    if (!(*factory.iid == *iid)) continue;
    void* object = factory.create();
    if (object == nullptr) return kResultOutOfMemory;
    *out = object;
    return kResultOk;
  }
  return kResultNoInterface;
}

}  // namespace vorn_host

#define VORN_HOST_EXPORT extern "C" __attribute__((visibility("default")))
