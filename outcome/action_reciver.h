#pragma once
// The action receiver that the popup-window manager calls, on a thread of its
// own, when the user acts on a window or the window closes.

#include <atomic>
#include <cstdint>
#include <utility>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"

namespace Base {

// Adds the atomic reference count to a framework-facing object class; the
// creator owns the first reference, and the last Release destroys the object.
template <typename T>
class CTelvarObjectImpl final : public T {
 public:
  template <typename... Args>
  explicit CTelvarObjectImpl(Args&&... args) : T(std::forward<Args>(args)...) {}

  uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> references_{1};
};

}  // namespace Base

class CActionReciver : public IActionReciver {
 public:
  // A new receiver, asked for ISmartUnknown and through that for
  // IActionReciver as the popup service will see it; null when a query fails.
  static ObjectHolder<IActionReciver> Create();

  int32_t QueryInterface(const GUID* iid, void** out) override;
  // Writes the window and key, then what the user did, to standard output.
  void OnAction(int32_t number, int32_t actionType, int32_t windowId, const char* key) override;

 protected:
  CActionReciver() = default;
  ~CActionReciver() = default;
};
