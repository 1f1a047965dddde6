#pragma once
// The framework's directories, asked of "module.base" at each use.

#include <cstdint>
#include <string>

#include "framework/service_access.h"

// The directory the framework's path provider gives for the kind, copied at
// once; empty when the provider or the path is missing.
inline std::u16string FrameworkPath(uint32_t kind) {
  const ObjectHolder<IPathProvider> paths =
      GetInterfaceAs<IPathProvider>(ServiceModule(kModuleBase), iid::kPathProvider);
  if (!paths) return {};
  const char16_t* path = paths->GetPath(kind, 0);
  return path ? std::u16string(path) : std::u16string();
}
