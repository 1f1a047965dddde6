#pragma once
// The base service of module.base: answers 0x10402, whether a popup may be
// shown now, from the [popup] allowed setting.

#include "host/common/ref_counted.h"

namespace vorn_host {

class PopupGate final : public SmartObject<IBaseService> {
 public:
  PopupGate();

  // 0x10402: writes 1 or 0 into the 32-bit flag that `data` points to.
  int32_t Invoke(uint32_t code, void* data) override;

 private:
  const bool popupAllowed_;
};

}  // namespace vorn_host
