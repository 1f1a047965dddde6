#pragma once
// Module lookup, export lookup, library loading and unloading.

#include <string>

namespace platform {

using LibraryHandle = void*;

// A library already in the process whose soname or path is `name`; never
// loads it and keeps no reference. Null when it is not loaded.
LibraryHandle FindLoadedModule(const char* name);
void* FindExport(LibraryHandle handle, const char* name);
// Loads the library at a module path ('\' separators allowed); null on failure.
LibraryHandle LoadLibraryAt(const std::u16string& path);
void FreeLibrary(LibraryHandle handle);
// Text of the loader's last failure on this thread.
std::string LastLoaderError();

}  // namespace platform
