#include "host/runtime/module_host.h"

#include <dlfcn.h>

#include <filesystem>

#include "host/runtime/http_event.h"
#include "host/runtime/service_observers.h"

namespace vorn_host {
namespace {

// The type the host gives policy deliveries; the module only logs it.
constexpr uint32_t kPolicyDataType = 1;

// dlerror's text without the path it starts with, which the failure names already.
std::string LoaderReason(const std::string& path) {
  const char* text = dlerror();
  std::string reason = text != nullptr ? text : "unknown loader failure";
  const std::string prefix = path + ": ";
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  return reason;
}

}  // namespace

bool LoadFramework(const std::string& directory, LoadFailure& failure) {
  for (const FrameworkLibrary& library : kFrameworkLibraries) {
    const std::string path = (std::filesystem::path(directory) / library.fileName).string();
    std::error_code unreadable;
    if (library.optional && !std::filesystem::exists(path, unreadable)) continue;
    // Global and never closed: the module finds the libraries by soname and
    // keeps their objects until the process ends.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      failure = {"framework library", path, LoaderReason(path)};
      return false;
    }
  }
  return true;
}

ModuleHost::~ModuleHost() {
  if (module_ != nullptr) module_->Release();
}

bool ModuleHost::Load(const std::string& frameworkDirectory, const std::string& modulePath, LoadFailure& failure) {
  if (!LoadFramework(frameworkDirectory, failure)) return false;
  ObserveFrameworkServices(frameworkDirectory);
  // The module library stays loaded: its per-process caches hold framework
  // objects until exit.
  void* library = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    failure = {"module", modulePath, LoaderReason(modulePath)};
    return false;
  }
  auto create = reinterpret_cast<CreateDlpModuleServiceFn>(dlsym(library, "CreateDlpModuleService"));
  if (create == nullptr) {
    failure = {"module", modulePath, "it does not export CreateDlpModuleService"};
    return false;
  }
  module_ = create(&registrar_);
  if (module_ == nullptr) {
    failure = {"module", modulePath, "CreateDlpModuleService made no module object"};
    return false;
  }
  netFilter_ = module_->GetNetFilterHandler();
  return true;
}

bool ModuleHost::Init() { return module_->ModuleInit(); }

bool ModuleHost::DeliverPolicy(std::string_view policyText) {
  return module_->OnPolicyData(kPolicyDataType, reinterpret_cast<const uint8_t*>(policyText.data()),
                               static_cast<uint32_t>(policyText.size()));
}

uint64_t ModuleHost::Capabilities() { return module_->GetCapabilities(); }

int32_t ModuleHost::Judge(const std::string& remoteAddress, uint32_t remotePort, std::string_view request) {
  const HttpEvent event(remoteAddress, remotePort, request);
  return Judge(event);
}

int32_t ModuleHost::Judge(const HttpEvent& event) { return netFilter_->Filter(event.Event()); }

RequestOutcome ModuleHost::JudgeObserved(const std::string& remoteAddress, uint32_t remotePort,
                                         std::string_view request, const std::string& client) {
  ThreadObservation observation;
  observation.SetRequest(client, remoteAddress + ":" + std::to_string(remotePort));
  const int32_t verdict = [&] {
    const HeldLogLines written;  // before the verdict is answered
    return Judge(remoteAddress, remotePort, request);
  }();
  return observation.Finish(verdict);
}

const char* VerdictName(int32_t verdict) {
  switch (verdict) {
    case 0:
      return "not inspected";
    case 1:
      return "allowed";
    case 2:
      return "forbidden";
    default:
      return "unknown";
  }
}

}  // namespace vorn_host
