#pragma once
// The action receiver that the popup-window manager calls, on a thread of its
// own, when the user acts on a window or the window closes.

#include <cstdint>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"
#include "framework/smart_object.h"

class CActionReciver : public SmartObject<IActionReciver> {
 public:
  // A new receiver, asked for ISmartUnknown and through that for
  // IActionReciver as the popup service will see it; null when a query fails.
  static ObjectHolder<IActionReciver> Create();

  // Writes the window and key, then what the user did, to standard output.
  void OnAction(int32_t number, int32_t actionType, int32_t windowId, const char* key) override;

 protected:
  CActionReciver() : SmartObject(iid::kActionReciver) {}
  ~CActionReciver() override = default;
};
