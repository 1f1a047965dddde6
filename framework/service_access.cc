#include "framework/service_access.h"

#include <mutex>

#include "platform/library.h"

namespace {

constexpr char kFactoryExport[] = "CreateTelvarObject";
constexpr char kTelvarBaseLibrary[] = "TelvarBase.dll";
constexpr char kZeriVuzeLibrary[] = "ZeriVuze.dll";

CreateTelvarObjectFn FactoryOf(platform::LibraryHandle handle) {
  return reinterpret_cast<CreateTelvarObjectFn>(platform::FindExport(handle, kFactoryExport));
}

// The factory of a framework library the host has loaded; null when it is not
// in the process or does not export one.
CreateTelvarObjectFn LoadedLibraryFactory(const char* library) {
  return FactoryOf(platform::FindLoadedModule(library));
}

// The factory's return value is not examined: only the out pointer counts.
template <typename T>
ObjectHolder<T> CreateObject(CreateTelvarObjectFn factory, const GUID& iid) {
  void* out = nullptr;
  factory(&iid, &out);
  return ObjectHolder<T>::Adopt(static_cast<T*>(out));
}

// The framework objects the module holds for the life of the process. Only the
// locator is used; the others are held because the framework expects its
// clients to keep them.
class FrameworkRegistry {
 public:
  // Never destroyed: its objects belong to libraries that may already be gone
  // when the process ends.
  static FrameworkRegistry& Instance() {
    static FrameworkRegistry* const registry = [] {
      auto* created = new FrameworkRegistry;
      created->Refresh();
      return created;
    }();
    return *registry;
  }

  // Creates what is missing from the libraries now in the process; never loads one.
  void Refresh() {
    std::lock_guard lock(mutex_);
    if (!zeriVuzeObject_) {
      if (CreateTelvarObjectFn factory = LoadedLibraryFactory(kZeriVuzeLibrary))
        zeriVuzeObject_ = CreateObject<ISmartUnknown>(factory, iid::kZeriVuzeObject);
    }
    if (object1_ && object2_ && object3_ && locator_) return;
    CreateTelvarObjectFn factory = LoadedLibraryFactory(kTelvarBaseLibrary);
    if (factory == nullptr) return;
    locator_ = CreateObject<IModuleLocator>(factory, iid::kModuleLocator);
    object2_ = CreateObject<ISmartUnknown>(factory, iid::kTelvarObject2);
    object1_ = CreateObject<ISmartUnknown>(factory, iid::kTelvarObject1);
    object3_ = CreateObject<ISmartUnknown>(factory, iid::kTelvarObject3);
  }

  // A reference of its own, so that a later Refresh replacing the locator
  // cannot release it under a caller.
  ObjectHolder<IModuleLocator> Locator() {
    std::lock_guard lock(mutex_);
    return locator_;
  }

 private:
  FrameworkRegistry() = default;

  std::mutex mutex_;
  ObjectHolder<ISmartUnknown> object1_;
  ObjectHolder<ISmartUnknown> object2_;
  ObjectHolder<IModuleLocator> locator_;
  ObjectHolder<ISmartUnknown> zeriVuzeObject_;
  ObjectHolder<ISmartUnknown> object3_;
};

}  // namespace

ServiceModule::ServiceModule(const char16_t* name) {
  FrameworkRegistry& registry = FrameworkRegistry::Instance();
  registry.Refresh();
  const ObjectHolder<IModuleLocator> locator = registry.Locator();
  if (!locator) return;
  handle = locator->FindModule(name);
  if (handle != nullptr) factory = FactoryOf(handle);
}

void* GetInterface(const ServiceModule& module, const GUID& iid) {
  if (module.handle == nullptr || module.factory == nullptr) return nullptr;
  void* out = nullptr;
  module.factory(&iid, &out);
  return out;
}

// The cached holders are never destroyed, for the same reason as the registry.
IBaseService* ConversionBaseService() {
  static const ObjectHolder<IBaseService>* const service = [] {
    CreateTelvarObjectFn factory = LoadedLibraryFactory(kTelvarBaseLibrary);
    return new ObjectHolder<IBaseService>(factory ? CreateObject<IBaseService>(factory, iid::kBaseService)
                                                  : ObjectHolder<IBaseService>());
  }();
  return service->Get();
}

IMemoryAllocator* FrameworkAllocator() {
  static const ObjectHolder<IMemoryAllocator>* const allocator = new ObjectHolder<IMemoryAllocator>(
      GetInterfaceAs<IMemoryAllocator>(ServiceModule(kModuleBase), iid::kMemoryAllocator));
  return allocator->Get();
}

const SignatureServices& FrameworkSignatureServices() {
  static const SignatureServices* const services = [] {
    const ServiceModule module(kModuleZeriVuze);
    auto* found = new SignatureServices;
    found->settings = GetInterfaceAs<ISignatureSettings>(module, iid::kSignatureSettings);
    found->verifier = GetInterfaceAs<ISignatureVerifier>(module, iid::kSignatureVerifier);
    return found;
  }();
  return *services;
}
