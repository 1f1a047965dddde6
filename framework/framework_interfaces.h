#pragma once
// The framework's objects as the module reaches them. Every interface is a
// class of pure virtual operations without a virtual destructor; the order of
// declaration is the slot order the framework calls by, so it never changes.
// Unused operations keep their slot as Reserved placeholders.

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/guid.h"

class ISmartUnknown {
 public:
  virtual uint32_t AddRef() = 0;                                    // slot 0
  virtual uint32_t Release() = 0;                                   // slot 1
  virtual int32_t QueryInterface(const GUID* iid, void** out) = 0;  // slot 2
};

namespace NSFRAMEWORK {
// Text out-parameter: no ISmartUnknown operations.
class ISimpleString {
 public:
  virtual void AssignBytes(const char* data, uint32_t length) = 0;  // slot 0
  virtual void AssignText(const char* text) = 0;                    // slot 1
};

// The caller's side of ISimpleString: one byte string, replaced by each assign.
class SimpleString final : public ISimpleString {
 public:
  void AssignBytes(const char* data, uint32_t length) override { text_.assign(data, length); }
  void AssignText(const char* text) override { text_.assign(text ? text : ""); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};
}  // namespace NSFRAMEWORK

// Filled by the framework service that failed or succeeded.
struct ServiceError {
  int32_t code;
  char msg[1024];
};
static_assert(sizeof(ServiceError) == 1028);

using SubmitResult = ServiceError;

struct LogWriterSettings {
  uint32_t field0;
  uint32_t field1;
  uint32_t field2;
  uint32_t maxFileBytes;
};
static_assert(sizeof(LogWriterSettings) == 16);

// Data of IBaseService::Invoke for the two conversion codes.
struct ConversionRecord {
  uint32_t codePage;
  uint32_t sourceLength;  // source units without the terminating NUL
  uint32_t capacity;      // output units
  uint32_t reserved;
  const void* source;
  void* output;
};
static_assert(offsetof(ConversionRecord, source) == 16 && offsetof(ConversionRecord, output) == 24);

inline constexpr uint32_t kInvokeUtf16ToBytes = 0x10100;
inline constexpr uint32_t kInvokeBytesToUtf16 = 0x10101;
inline constexpr uint32_t kInvokeMayShowPopup = 0x10402;

inline constexpr uint32_t kPathBaseDirectory = 0x200002;
inline constexpr uint32_t kPathLogConfigDirectory = 0x200007;

class IPolicyService : public ISmartUnknown {
 public:
  virtual void GetInt64Value(ServiceError* error, const char* scope, const char* key, int64_t* value,
                             int32_t reserved) = 0;  // slot 3
  virtual void GetBoolValue(ServiceError* error, const char* scope, const char* key, bool* value,
                            int32_t reserved) = 0;  // slot 4
  virtual void Reserved5() = 0;                     // slot 5
  virtual void GetStringValue(ServiceError* error, const char* scope, const char* key,
                              NSFRAMEWORK::ISimpleString* value, int32_t reserved) = 0;  // slot 6
  virtual void GetJsonValue(ServiceError* error, const char* scope, const char* key, NSFRAMEWORK::ISimpleString* value,
                            int32_t reserved) = 0;  // slot 7
};

class IModuleLocator : public ISmartUnknown {
 public:
  // A handle usable with the platform's export lookup; never closed by the module.
  virtual void* FindModule(const char16_t* name) = 0;  // slot 3
};

class IBaseService : public ISmartUnknown {
 public:
  virtual int32_t Invoke(uint32_t code, void* data) = 0;  // slot 3
};

class IPathProvider : public ISmartUnknown {
 public:
  virtual int32_t Reserved3() = 0;                                        // slot 3
  virtual const char16_t* GetPath(uint32_t kind, uint32_t reserved) = 0;  // slot 4
};

class IMemoryAllocator : public ISmartUnknown {
 public:
  virtual void* Alloc(uint32_t size) = 0;  // slot 3
  virtual void Free(void* block) = 0;      // slot 4
};

class ILogWriter : public ISmartUnknown {
 public:
  virtual int32_t Open(const char16_t* name, int32_t flags) = 0;     // slot 3
  virtual int32_t Reserved4() = 0;                                   // slot 4
  virtual int32_t SetLevel(int32_t level) = 0;                       // slot 5
  virtual int32_t Configure(const LogWriterSettings* settings) = 0;  // slot 6
  virtual int32_t Write(const char16_t* text, int32_t level) = 0;    // slot 7
};

class ISignatureSettings : public ISmartUnknown {
 public:
  virtual int32_t Reserved3() = 0;
  virtual int32_t Reserved4() = 0;
  virtual int32_t Reserved5() = 0;
  virtual int32_t Reserved6() = 0;
  virtual int32_t Reserved7() = 0;
  virtual int32_t Reserved8() = 0;
  virtual int32_t Reserved9() = 0;
  virtual int32_t Reserved10() = 0;
  virtual bool SkipSignatureCheck() = 0;  // slot 11
};

class ISignatureVerifier : public ISmartUnknown {
 public:
  virtual int32_t Reserved3() = 0;                    // slot 3
  virtual bool VerifyFile(const char16_t* path) = 0;  // slot 4
};

class IAuditReportService : public ISmartUnknown {
 public:
  virtual void SubmitLog(SubmitResult* result, const char* logType, const char* document,
                         int32_t reserved) = 0;  // slot 3
};

class IActionReciver : public ISmartUnknown {
 public:
  virtual void OnAction(int32_t number, int32_t actionType, int32_t windowId, const char* key) = 0;  // slot 3
};

class IPopupWindowService : public ISmartUnknown {
 public:
  virtual int32_t ShowPopup(const char* json) = 0;               // slot 3
  virtual void BeginPopup() = 0;                                 // slot 4
  virtual void SetActionReceiver(IActionReciver* receiver) = 0;  // slot 5
  virtual int32_t Reserved6() = 0;                               // slot 6
  virtual void EndPopup() = 0;                                   // slot 7
};

// Exported by "datamonplugin.ext".
using GetServiceInterfaceFn = IPolicyService* (*)();
// Exported by "TelvarBase.dll", "ZeriVuze.dll" and every service module.
using CreateTelvarObjectFn = int32_t (*)(const GUID* iid, void** out);
// Exported by the dispatch engine "DispatchDB.dll".
using GetSendCountFn = int32_t (*)(const void* reserved, uint32_t reservedLength, const char* digest1, uint32_t length1,
                                   const char* digest2, uint32_t length2, const char* digest3, uint32_t length3);
