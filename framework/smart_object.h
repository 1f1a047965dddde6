#pragma once
// The reference-counted object protocol of ISmartUnknown, written once for the
// module's own objects, the substitute framework's and the test doubles. An
// object implements one framework interface and answers QueryInterface for
// that interface's identifier and for ISmartUnknown:
//
//   class Service final : public SmartObject<IService> {
//    public:
//     Service() : SmartObject(iid::kService) {}
//   };
//
// The creator owns the first reference; the last Release destroys the object.

#include <atomic>
#include <cstdint>
#include <utility>

#include "framework/framework_interfaces.h"

template <typename Interface>
class SmartObject : public Interface {
 public:
  using InterfaceType = Interface;

  explicit SmartObject(const GUID& iid) : iid_(iid) {}
  SmartObject(const SmartObject&) = delete;
  SmartObject& operator=(const SmartObject&) = delete;

  uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32_t Release() override {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // Stores the interface and takes a reference only for the two identifiers.
  int32_t QueryInterface(const GUID* iid, void** out) override {
    if (iid == nullptr || out == nullptr) return kResultNoInterface;
    if (!(*iid == iid_) && !(*iid == iid::kSmartUnknown)) return kResultNoInterface;
    AddRef();
    *out = static_cast<Interface*>(this);
    return kResultOk;
  }

  uint32_t References() const { return references_.load(std::memory_order_relaxed); }

 protected:
  // Interfaces have no virtual destructor; this one, declared after their
  // slots, lets Release destroy the whole object.
  virtual ~SmartObject() = default;

 private:
  const GUID iid_;
  std::atomic<uint32_t> references_{1};
};

namespace Base {

// The form in which the module creates its objects: the class made final and
// constructible, with its arguments passed on.
template <typename T>
class CTelvarObjectImpl final : public T {
 public:
  template <typename... Args>
  explicit CTelvarObjectImpl(Args&&... args) : T(std::forward<Args>(args)...) {}
};

}  // namespace Base
