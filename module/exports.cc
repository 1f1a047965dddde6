// The module's exported factories.

#include <new>

#include "module/web_upload_file_ctrl.h"

#define VORN_EXPORT extern "C" __attribute__((visibility("default")))

VORN_EXPORT DLPSUBMODULE::IDlpModule* CreateDlpModule() { return new (std::nothrow) CWebUploadFileCtrl(); }

VORN_EXPORT DLPSUBMODULE::IDlpModule* CreateDlpModuleService(DLPSUBMODULE::ITimerRegistrar* registrar) {
  auto* module = new (std::nothrow) CWebUploadFileCtrl();
  if (module != nullptr && registrar != nullptr)
    registrar->Register(static_cast<DLPSUBMODULE::ITimerOutHandler*>(module));
  return module;
}
