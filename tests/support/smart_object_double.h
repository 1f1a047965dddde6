#pragma once
// The object protocol for framework doubles: an atomic reference count that
// deletes the object at 0, and QueryInterface answering the object's own
// identifier and ISmartUnknown. Derive as
//   class MyService final : public SmartObjectDouble<MyService, IMyService> { ... };
// and construct with the identifier the factory was asked for.

#include <atomic>
#include <cstdint>

#include "framework/guid.h"
#include "tests/support/framework_double.h"

template <typename Derived, typename Interface>
class SmartObjectDouble : public Interface {
 public:
  explicit SmartObjectDouble(const GUID& iid) : iid_(iid) { ++FrameworkDouble()->liveObjects; }

  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    const uint32_t left = --references_;
    if (left == 0) {
      --FrameworkDouble()->liveObjects;
      delete static_cast<Derived*>(this);
    }
    return left;
  }
  int32_t QueryInterface(const GUID* iid, void** out) override {
    if (iid == nullptr || out == nullptr) return kResultNoInterface;
    if (!(*iid == iid_) && !(*iid == iid::kSmartUnknown)) return kResultNoInterface;
    AddRef();
    *out = static_cast<Interface*>(this);
    return kResultOk;
  }

  uint32_t References() const { return references_; }

 private:
  GUID iid_;
  std::atomic<uint32_t> references_{1};
};
