#pragma once
// The reference-counted object protocol of the substitute framework's
// objects. Each object implements one framework interface and answers
// QueryInterface for that interface's identifier and for ISmartUnknown.

#include <atomic>
#include <cstdint>
#include <new>

#include "framework/framework_interfaces.h"
#include "framework/guid.h"
#include "host/common/results.h"

namespace vorn_host {

template <typename Interface>
class RefCounted : public Interface {
 public:
  using InterfaceType = Interface;

  explicit RefCounted(const GUID& iid) : iid_(iid) {}
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32_t Release() override {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  int32_t QueryInterface(const GUID* iid, void** out) override {
    if (iid == nullptr || out == nullptr) return kResultInvalidArgument;
    if (!(*iid == iid_) && !(*iid == iid::kSmartUnknown)) return kResultNoInterface;
    AddRef();
    *out = static_cast<Interface*>(this);
    return kResultOk;
  }

 protected:
  // Interfaces have no virtual destructor; this one, declared after their
  // slots, lets Release destroy the whole object.
  virtual ~RefCounted() = default;

 private:
  const GUID iid_;
  std::atomic<uint32_t> references_{1};
};

// An object that offers nothing beyond the object protocol.
template <const GUID& Iid>
class PlainObject final : public RefCounted<ISmartUnknown> {
 public:
  PlainObject() : RefCounted(Iid) {}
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
