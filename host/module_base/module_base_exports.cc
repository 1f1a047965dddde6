// module.base: the framework's basic services for its modules.

#include "host/common/ref_counted.h"
#include "host/module_base/log_writer.h"
#include "host/module_base/memory_allocator.h"
#include "host/module_base/path_provider.h"
#include "host/module_base/popup_gate.h"

namespace {

constexpr vorn_host::ObjectFactory kFactories[] = {
    {&iid::kBaseService, vorn_host::MakeObject<vorn_host::PopupGate>},
    {&iid::kPathProvider, vorn_host::MakeObject<vorn_host::PathProvider>},
    {&iid::kMemoryAllocator, vorn_host::MakeObject<vorn_host::MemoryAllocator>},
    {&iid::kLogWriter, vorn_host::MakeObject<vorn_host::LogWriter>},
};

}  // namespace

VORN_HOST_EXPORT int32_t CreateTelvarObject(const GUID* iid, void** out) {
  return vorn_host::CreateFromTable(kFactories, iid, out);
}

VORN_HOST_EXPORT void VornHostObserveLogLines(VornLogLineObserver observer, void* context) {
  vorn_host::ObserveLogLines(observer, context);
}

VORN_HOST_EXPORT void VornHostReopenLogFiles() { vorn_host::ReopenLogFiles(); }

VORN_HOST_EXPORT void VornHostHoldLogLines(int32_t hold) { vorn_host::HoldLogLines(hold != 0); }
