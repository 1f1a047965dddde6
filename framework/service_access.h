#pragma once
// Finding the framework's service modules and creating framework objects by
// interface identifier. The module never loads a framework library: it only
// finds those the host has loaded.

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"

// The factory and handle of one service module, looked up by name.
struct ServiceModule {
  explicit ServiceModule(const char16_t* name);

  CreateTelvarObjectFn factory = nullptr;
  void* handle = nullptr;
};

// A new object for the identifier with one reference, or null without a call
// when the module or its factory is missing.
void* GetInterface(const ServiceModule& module, const GUID& iid);

template <typename T>
ObjectHolder<T> GetInterfaceAs(const ServiceModule& module, const GUID& iid) {
  return ObjectHolder<T>::Adopt(static_cast<T*>(GetInterface(module, iid)));
}

// Interfaces obtained once per process and kept until it ends; null when the
// first attempt found nothing.
IBaseService* ConversionBaseService();   // factory of "TelvarBase.dll"
IMemoryAllocator* FrameworkAllocator();  // "module.base"

struct SignatureServices {
  ObjectHolder<ISignatureSettings> settings;
  ObjectHolder<ISignatureVerifier> verifier;
};
const SignatureServices& FrameworkSignatureServices();  // "module.zerivuze"

// Service module names.
inline constexpr char16_t kModuleBase[] = u"module.base";
inline constexpr char16_t kModuleZeriVuze[] = u"module.zerivuze";
inline constexpr char16_t kModuleFrameworkExternal[] = u"module.framework.external";
inline constexpr char16_t kModulePopWinMgr[] = u"module.popwinmgr";
