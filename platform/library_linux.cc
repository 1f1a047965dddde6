#include <dlfcn.h>

#include "platform/file_system.h"
#include "platform/library.h"

namespace platform {
namespace {
thread_local std::string lastLoaderError;

void RememberLoaderError() {
  const char* text = dlerror();
  lastLoaderError = text ? text : "";
}
}  // namespace

LibraryHandle FindLoadedModule(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    RememberLoaderError();
    return nullptr;
  }
  // The handle stays valid while the library stays loaded; the lookup must
  // not keep the library in the process, as a module-handle lookup does not.
  dlclose(handle);
  return handle;
}

void* FindExport(LibraryHandle handle, const char* name) {
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) RememberLoaderError();
  return symbol;
}

LibraryHandle LoadLibraryAt(const std::u16string& path) {
  void* handle = dlopen(ToOsPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) RememberLoaderError();
  return handle;
}

void FreeLibrary(LibraryHandle handle) {
  if (handle != nullptr) dlclose(handle);
}

std::string LastLoaderError() { return lastLoaderError; }

}  // namespace platform
