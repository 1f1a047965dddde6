// The objects behind the framework doubles and the control API of
// framework_double.h. This library plays the framework, so it calls the
// loader and iconv (through the platform layer's converter) directly.

#include "tests/support/framework_double.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "tests/support/smart_object_double.h"

namespace {

struct Records {
  std::mutex mutex;
  std::vector<FrameworkDoubleFactoryCall> factoryCalls;
  std::vector<GUID> refused[kDoubleLibraryCount];
  std::map<uint32_t, std::u16string> paths;
  // deques keep the addresses of their strings when they grow.
  std::deque<std::u16string> logLines;
  std::deque<int32_t> logLevels;
  std::u16string logName;
  std::u16string verifiedPath;
};

Records& TheRecords() {
  static Records* records = new Records;
  return *records;
}

void ResetControl(FrameworkDoubleControl& c) {
  c.allocatorFails = false;
  c.logWriteResult = 0;
  c.mayShowPopup = 1;
  c.skipSignatureCheck = false;
  c.signatureValid = true;
  c.conversionCalls = 0;
  c.lastConversion = {};
  c.lastOutputOnStack = false;
  c.lastInvokeReferences = 0;
  c.popupQueries = 0;
  c.allocCalls = 0;
  c.freeCalls = 0;
  c.lastAllocSize = 0;
  c.openCalls = 0;
  c.openFlags = 0;
  c.setLevelCalls = 0;
  c.levelSet = 0;
  c.configureCalls = 0;
  c.settings = {};
  c.verifyCalls = 0;
}

FrameworkDoubleControl& TheControl() {
  static FrameworkDoubleControl* control = [] {
    auto* created = new FrameworkDoubleControl{};
    ResetControl(*created);
    return created;
  }();
  return *control;
}

struct StackBounds {
  const char* low = nullptr;
  size_t size = 0;
};

// Read once per thread: for the main thread pthread_getattr_np parses
// /proc/self/maps, far slower than the conversion it checks.
const StackBounds& CurrentThreadStack() {
  thread_local const StackBounds bounds = [] {
    StackBounds found;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
    void* base = nullptr;
    pthread_attr_getstack(&attributes, &base, &found.size);
    pthread_attr_destroy(&attributes);
    found.low = static_cast<const char*>(base);
    return found;
  }();
  return bounds;
}

bool OnCallersStack(const void* address) {
  const StackBounds& stack = CurrentThreadStack();
  const auto* probe = static_cast<const char*>(address);
  return probe >= stack.low && probe < stack.low + stack.size;
}

// Copies at most capacity - 1 units and a NUL, as the framework's converter does.
template <typename Unit>
void WriteTerminated(const std::basic_string<Unit>& text, void* output, uint32_t capacity) {
  if (output == nullptr || capacity == 0) return;
  const size_t units = std::min<size_t>(text.size(), capacity - 1);
  auto* out = static_cast<Unit*>(output);
  std::copy_n(text.data(), units, out);
  out[units] = Unit{};
}

class PlainObject final : public SmartObjectDouble<ISmartUnknown> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
};

class ModuleLocatorDouble final : public SmartObjectDouble<IModuleLocator> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  void* FindModule(const char16_t* name) override {
    if (name == nullptr) return nullptr;
    const std::string soname = platform::Utf16ToBytes(platform::kCodePageUtf8, name);
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle;
  }
};

class BaseServiceDouble final : public SmartObjectDouble<IBaseService> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  int32_t Invoke(uint32_t code, void* data) override {
    FrameworkDoubleControl& control = TheControl();
    if (code == kInvokeMayShowPopup) {
      ++control.popupQueries;
      *static_cast<int32_t*>(data) = control.mayShowPopup;
      return 0;
    }
    if (code != kInvokeBytesToUtf16 && code != kInvokeUtf16ToBytes) return -1;
    auto* record = static_cast<ConversionRecord*>(data);
    ++control.conversionCalls;
    {
      std::lock_guard lock(TheRecords().mutex);
      control.lastConversion = *record;
    }
    control.lastOutputOnStack = OnCallersStack(record->output);
    control.lastInvokeReferences = References();
    if (code == kInvokeBytesToUtf16) {
      const std::string_view source(static_cast<const char*>(record->source), record->sourceLength);
      WriteTerminated(platform::BytesToUtf16(record->codePage, source), record->output, record->capacity);
    } else {
      const std::u16string_view source(static_cast<const char16_t*>(record->source), record->sourceLength);
      WriteTerminated(platform::Utf16ToBytes(record->codePage, source), record->output, record->capacity);
    }
    return 0;
  }
};

class PathProviderDouble final : public SmartObjectDouble<IPathProvider> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  int32_t Reserved3() override { return 0; }
  const char16_t* GetPath(uint32_t kind, uint32_t) override {
    Records& records = TheRecords();
    std::lock_guard lock(records.mutex);
    return records.paths[kind].c_str();
  }
};

class MemoryAllocatorDouble final : public SmartObjectDouble<IMemoryAllocator> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  void* Alloc(uint32_t size) override {
    FrameworkDoubleControl& control = TheControl();
    ++control.allocCalls;
    control.lastAllocSize = size;
    return control.allocatorFails ? nullptr : std::malloc(size);
  }
  void Free(void* block) override {
    ++TheControl().freeCalls;
    std::free(block);
  }
};

class LogWriterDouble final : public SmartObjectDouble<ILogWriter> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  int32_t Open(const char16_t* name, int32_t flags) override {
    FrameworkDoubleControl& control = TheControl();
    ++control.openCalls;
    control.openFlags = flags;
    Records& records = TheRecords();
    std::lock_guard lock(records.mutex);
    records.logName = name ? name : u"";
    return 0;
  }
  int32_t Reserved4() override { return 0; }
  int32_t SetLevel(int32_t level) override {
    ++TheControl().setLevelCalls;
    TheControl().levelSet = level;
    return 0;
  }
  int32_t Configure(const LogWriterSettings* settings) override {
    ++TheControl().configureCalls;
    std::lock_guard lock(TheRecords().mutex);
    if (settings != nullptr) TheControl().settings = *settings;
    return 0;
  }
  int32_t Write(const char16_t* text, int32_t level) override {
    Records& records = TheRecords();
    std::lock_guard lock(records.mutex);
    records.logLines.emplace_back(text ? text : u"");
    records.logLevels.push_back(level);
    return TheControl().logWriteResult;
  }
};

class SignatureSettingsDouble final : public SmartObjectDouble<ISignatureSettings> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  int32_t Reserved3() override { return 0; }
  int32_t Reserved4() override { return 0; }
  int32_t Reserved5() override { return 0; }
  int32_t Reserved6() override { return 0; }
  int32_t Reserved7() override { return 0; }
  int32_t Reserved8() override { return 0; }
  int32_t Reserved9() override { return 0; }
  int32_t Reserved10() override { return 0; }
  bool SkipSignatureCheck() override { return TheControl().skipSignatureCheck; }
};

class SignatureVerifierDouble final : public SmartObjectDouble<ISignatureVerifier> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  int32_t Reserved3() override { return 0; }
  bool VerifyFile(const char16_t* path) override {
    ++TheControl().verifyCalls;
    Records& records = TheRecords();
    std::lock_guard lock(records.mutex);
    records.verifiedPath = path ? path : u"";
    return TheControl().signatureValid;
  }
};

template <typename Object>
ISmartUnknown* Make(const GUID& iid) {
  return new Object(iid);
}

struct Offer {
  int32_t library;
  const GUID* iid;
  ISmartUnknown* (*make)(const GUID&);
};

constexpr Offer kOffers[] = {
    {kDoubleTelvarBase, &iid::kTelvarObject1, Make<PlainObject>},
    {kDoubleTelvarBase, &iid::kTelvarObject2, Make<PlainObject>},
    {kDoubleTelvarBase, &iid::kTelvarObject3, Make<PlainObject>},
    {kDoubleTelvarBase, &iid::kModuleLocator, Make<ModuleLocatorDouble>},
    {kDoubleTelvarBase, &iid::kBaseService, Make<BaseServiceDouble>},
    {kDoubleZeriVuze, &iid::kZeriVuzeObject, Make<PlainObject>},
    {kDoubleModuleBase, &iid::kPathProvider, Make<PathProviderDouble>},
    {kDoubleModuleBase, &iid::kMemoryAllocator, Make<MemoryAllocatorDouble>},
    {kDoubleModuleBase, &iid::kLogWriter, Make<LogWriterDouble>},
    {kDoubleModuleBase, &iid::kBaseService, Make<BaseServiceDouble>},
    {kDoubleModuleZeriVuze, &iid::kSignatureSettings, Make<SignatureSettingsDouble>},
    {kDoubleModuleZeriVuze, &iid::kSignatureVerifier, Make<SignatureVerifierDouble>},
};

bool IsRefused(int32_t library, const GUID& iid) {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  const auto& refused = records.refused[library];
  return std::find(refused.begin(), refused.end(), iid) != refused.end();
}

// The object for the identifier with one reference, as the interface the
// identifier names (every double has the interface at offset 0).
ISmartUnknown* MakeOffered(int32_t library, const GUID& iid) {
  if (library < 0 || library >= kDoubleLibraryCount || IsRefused(library, iid)) return nullptr;
  for (const Offer& offer : kOffers)
    if (offer.library == library && *offer.iid == iid) return offer.make(iid);
  return nullptr;
}

}  // namespace

extern "C" {

FrameworkDoubleControl* FrameworkDouble() { return &TheControl(); }

void FrameworkDoubleReset() {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  ResetControl(TheControl());
  records.factoryCalls.clear();
  for (auto& refused : records.refused) refused.clear();
  records.paths.clear();
  records.logLines.clear();
  records.logLevels.clear();
  records.logName.clear();
  records.verifiedPath.clear();
}

bool FrameworkDoubleLoad(const char* name) {
  const char* configured = std::getenv("VORN_FRAMEWORK_DOUBLE_DIR");
  const std::string directory = (configured && *configured) ? configured : FRAMEWORK_DOUBLE_DIR;
  return dlopen((directory + "/" + name).c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

void FrameworkDoubleRefuse(int32_t library, const GUID* iid, bool refuse) {
  if (library < 0 || library >= kDoubleLibraryCount || iid == nullptr) return;
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  auto& refused = records.refused[library];
  std::erase(refused, *iid);
  if (refuse) refused.push_back(*iid);
}

void FrameworkDoubleSetPath(uint32_t kind, const char16_t* path) {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  records.paths[kind] = path ? path : u"";
}

uint32_t FrameworkDoubleFactoryCallCount() {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  return static_cast<uint32_t>(records.factoryCalls.size());
}

FrameworkDoubleFactoryCall FrameworkDoubleFactoryCallAt(uint32_t index) {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  return index < records.factoryCalls.size() ? records.factoryCalls[index] : FrameworkDoubleFactoryCall{-1, {}, false};
}

uint32_t FrameworkDoubleLogLineCount() {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  return static_cast<uint32_t>(records.logLines.size());
}

const char16_t* FrameworkDoubleLogLine(uint32_t index) {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  return index < records.logLines.size() ? records.logLines[index].c_str() : u"";
}

int32_t FrameworkDoubleLogLineLevel(uint32_t index) {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  return index < records.logLevels.size() ? records.logLevels[index] : 0;
}

const char16_t* FrameworkDoubleLogName() {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  return records.logName.c_str();
}

const char16_t* FrameworkDoubleVerifiedPath() {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  return records.verifiedPath.c_str();
}

void FrameworkDoubleRecordFactoryCall(int32_t library, const GUID* iid, bool created) {
  Records& records = TheRecords();
  std::lock_guard lock(records.mutex);
  records.factoryCalls.push_back({library, iid ? *iid : GUID{}, created});
}

int32_t FrameworkDoubleCreate(int32_t library, const GUID* iid, void** out) {
  ISmartUnknown* object = (iid != nullptr && out != nullptr) ? MakeOffered(library, *iid) : nullptr;
  FrameworkDoubleRecordFactoryCall(library, iid, object != nullptr);
  if (object == nullptr) return kResultNoInterface;
  *out = object;
  return kResultOk;
}

}  // extern "C"
