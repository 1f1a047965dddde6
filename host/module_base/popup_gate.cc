#include "host/module_base/popup_gate.h"

#include <cstring>

#include "host/common/framework_root.h"

namespace vorn_host {

PopupGate::PopupGate()
    : SmartObject(iid::kBaseService), popupAllowed_(LoadFrameworkSettings(CurrentRoot()).popupAllowed) {}

int32_t PopupGate::Invoke(uint32_t code, void* data) {
  if (code != kInvokeMayShowPopup) return kResultNotImplemented;
  if (data == nullptr) return kResultInvalidArgument;
  const int32_t flag = popupAllowed_ ? 1 : 0;
  std::memcpy(data, &flag, sizeof(flag));
  return kResultOk;
}

}  // namespace vorn_host
