#pragma once
// A stand-in for the host's framework in tests: shared objects whose sonames
// are "TelvarBase.dll", "ZeriVuze.dll", "module.base" and "module.zerivuze",
// each exporting CreateTelvarObject, plus this control API.
//
// Use:
//   CMake:  add_project_test(my_test SOURCES ... LIBS ... vorn_framework_double)
//           (links the control library and builds the doubles first).
//   Test:   FrameworkDoubleLoad("TelvarBase.dll");  // now "loaded in the process"
//           FrameworkDoubleLoad("module.base");
//           FrameworkDoubleSetPath(kPathLogConfigDirectory, u"/tmp/x");
//           FrameworkDouble()->allocatorFails = true;
//           FrameworkDoubleRefuse(kDoubleModuleBase, &iid::kLogWriter, true);
//           ... then read the observations (counters, LoggedLines(), ...).
// Nothing is ever unloaded: what the module caches once per process stays
// valid, so a scenario that needs "not loaded yet" runs in its own executable.
//
// TelvarBase.dll makes the objects 1-3 and the IModuleLocator (which finds a
// service module by dlopen(name, RTLD_NOLOAD), so any shared object with that
// soname counts) and an IBaseService converting text with iconv.
// module.base makes IPathProvider, IMemoryAllocator, ILogWriter and an
// IBaseService that also answers 0x10402. module.zerivuze makes the two
// signature services. Further service modules (audit, popup) can be built with
// vorn_add_service_double() from tests/support/FrameworkDouble.cmake and their
// objects derived from SmartObjectDouble in tests/support/smart_object_double.h.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/framework_interfaces.h"
#include "framework/guid.h"

#define FRAMEWORK_DOUBLE_API __attribute__((visibility("default")))

extern "C" {

enum FrameworkDoubleLibrary : int32_t {
  kDoubleTelvarBase = 0,
  kDoubleZeriVuze = 1,
  kDoubleModuleBase = 2,
  kDoubleModuleZeriVuze = 3,
  kDoubleLibraryCount = 4,
};

// Switches (set by tests) and counters (read by tests). FrameworkDoubleReset
// puts every field back to the value noted.
struct FrameworkDoubleControl {
  // module.base
  std::atomic<bool> allocatorFails;     // false: IMemoryAllocator::Alloc answers null
  std::atomic<int32_t> logWriteResult;  // 0: what ILogWriter::Write returns
  std::atomic<int32_t> mayShowPopup;    // 1: the flag IBaseService::Invoke(0x10402) leaves
  // module.zerivuze
  std::atomic<bool> skipSignatureCheck;  // false
  std::atomic<bool> signatureValid;      // true: what VerifyFile answers

  // Objects of the doubles that exist now (made by a factory, not yet released to 0).
  std::atomic<int32_t> liveObjects;
  // IBaseService conversions (0x10100 / 0x10101) of either library.
  std::atomic<uint32_t> conversionCalls;
  ConversionRecord lastConversion;             // as passed, source/output pointers included
  std::atomic<bool> lastOutputOnStack;         // the output buffer lay in the caller's thread stack
  std::atomic<uint32_t> lastInvokeReferences;  // the service's reference count during the last conversion
  std::atomic<uint32_t> popupQueries;          // Invoke(0x10402) calls
  // IMemoryAllocator
  std::atomic<uint32_t> allocCalls;
  std::atomic<uint32_t> freeCalls;
  std::atomic<uint32_t> lastAllocSize;
  // ILogWriter
  std::atomic<uint32_t> openCalls;
  std::atomic<int32_t> openFlags;
  std::atomic<uint32_t> setLevelCalls;
  std::atomic<int32_t> levelSet;
  std::atomic<uint32_t> configureCalls;
  LogWriterSettings settings;
  // ISignatureVerifier
  std::atomic<uint32_t> verifyCalls;
};

// One call of a double's CreateTelvarObject.
struct FrameworkDoubleFactoryCall {
  int32_t library;  // FrameworkDoubleLibrary, or -1 for a double built elsewhere
  GUID iid;
  bool created;  // the out pointer was set
};

FRAMEWORK_DOUBLE_API FrameworkDoubleControl* FrameworkDouble();
// Switches and counters to their defaults; recorded calls, lines and paths cleared.
FRAMEWORK_DOUBLE_API void FrameworkDoubleReset();

// dlopen(<doubles directory>/<name>, RTLD_NOW | RTLD_GLOBAL). The directory is
// VORN_FRAMEWORK_DOUBLE_DIR when set, else the build's. False on failure.
FRAMEWORK_DOUBLE_API bool FrameworkDoubleLoad(const char* name);

// A refused identifier leaves the factory's out pointer null.
FRAMEWORK_DOUBLE_API void FrameworkDoubleRefuse(int32_t library, const GUID* iid, bool refuse);
// What IPathProvider::GetPath answers for the kind (empty until set).
FRAMEWORK_DOUBLE_API void FrameworkDoubleSetPath(uint32_t kind, const char16_t* path);

FRAMEWORK_DOUBLE_API uint32_t FrameworkDoubleFactoryCallCount();
FRAMEWORK_DOUBLE_API FrameworkDoubleFactoryCall FrameworkDoubleFactoryCallAt(uint32_t index);

// Lines handed to ILogWriter::Write, with their levels.
FRAMEWORK_DOUBLE_API uint32_t FrameworkDoubleLogLineCount();
FRAMEWORK_DOUBLE_API const char16_t* FrameworkDoubleLogLine(uint32_t index);
FRAMEWORK_DOUBLE_API int32_t FrameworkDoubleLogLineLevel(uint32_t index);
// The name last passed to ILogWriter::Open, and the path last passed to VerifyFile.
FRAMEWORK_DOUBLE_API const char16_t* FrameworkDoubleLogName();
FRAMEWORK_DOUBLE_API const char16_t* FrameworkDoubleVerifiedPath();

// The factory behind every double built here; also usable by doubles built
// elsewhere to record their calls (library -1).
FRAMEWORK_DOUBLE_API int32_t FrameworkDoubleCreate(int32_t library, const GUID* iid, void** out);
FRAMEWORK_DOUBLE_API void FrameworkDoubleRecordFactoryCall(int32_t library, const GUID* iid, bool created);
}

namespace framework_double {

struct LoggedLine {
  std::u16string text;
  int32_t level;
};

inline std::vector<LoggedLine> LoggedLines() {
  std::vector<LoggedLine> lines;
  for (uint32_t i = 0; i < FrameworkDoubleLogLineCount(); ++i)
    lines.push_back({FrameworkDoubleLogLine(i), FrameworkDoubleLogLineLevel(i)});
  return lines;
}

inline std::vector<FrameworkDoubleFactoryCall> FactoryCalls() {
  std::vector<FrameworkDoubleFactoryCall> calls;
  for (uint32_t i = 0; i < FrameworkDoubleFactoryCallCount(); ++i) calls.push_back(FrameworkDoubleFactoryCallAt(i));
  return calls;
}

// Loads the libraries and service modules a full framework has.
inline bool LoadAll() {
  return FrameworkDoubleLoad("TelvarBase.dll") && FrameworkDoubleLoad("ZeriVuze.dll") &&
         FrameworkDoubleLoad("module.base") && FrameworkDoubleLoad("module.zerivuze");
}

}  // namespace framework_double
