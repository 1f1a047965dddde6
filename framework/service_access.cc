#include "framework/service_access.h"

ServiceModule::ServiceModule(const char16_t*) {}

void* GetInterface(const ServiceModule& module, const GUID& iid) {
  if (module.handle == nullptr || module.factory == nullptr) return nullptr;
  void* out = nullptr;
  module.factory(&iid, &out);
  return out;
}

IBaseService* ConversionBaseService() { return nullptr; }
IMemoryAllocator* FrameworkAllocator() { return nullptr; }
const SignatureServices& FrameworkSignatureServices() {
  static const SignatureServices services;
  return services;
}
