// module.popwinmgr: the framework's popup-window manager.

#include "host/common/ref_counted.h"
#include "host/module_popwinmgr/popup_window_service.h"

namespace {

constexpr vorn_host::ObjectFactory kFactories[] = {
    {&iid::kPopupWindowService, vorn_host::MakeObject<vorn_host::PopupWindowService>},
};

}  // namespace

VORN_HOST_EXPORT int32_t CreateTelvarObject(const GUID* iid, void** out) {
  return vorn_host::CreateFromTable(kFactories, iid, out);
}

VORN_HOST_EXPORT void VornHostObservePopups(VornPopupObserver observer, void* context) {
  vorn_host::ObservePopups(observer, context);
}
