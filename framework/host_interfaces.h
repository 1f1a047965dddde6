#pragma once
// The host's sub-module interfaces, implemented by the module object and
// called by the host by slot. Declaration order is slot order.

#include <cstdint>
#include <map>
#include <string>

// What INetFilterHandler::Filter answers for a request event.
inline constexpr int32_t kVerdictNotInspected = 0;
inline constexpr int32_t kVerdictAllowed = 1;
inline constexpr int32_t kVerdictForbidden = 2;

struct NetFilterEvent;  // host record, read through HostEventReader
struct NetDataBlock;    // host record, read through DataBlockReader

// The six strings and the name/value map a NetStringTable becomes.
struct NetEventStrings {
  std::string strings[6];
  std::map<std::string, std::string> pairs;
};

namespace DLPSUBMODULE {

class INetFilterHandler {
 public:
  virtual bool PreFilter(void* arg) = 0;                    // slot 0
  virtual int32_t Filter(const NetFilterEvent* event) = 0;  // slot 1
  virtual void PostFilter(void* arg) = 0;                   // slot 2
};

class IIoFilterHandler {
 public:
  virtual int32_t Filter(void* arg) = 0;  // slot 0
};

class ITimerOutHandler {
 public:
  virtual int32_t OnTimeOut(void* arg) = 0;  // slot 0
};

// The argument of CreateDlpModuleService.
class ITimerRegistrar {
 public:
  virtual int32_t Register(ITimerOutHandler* handler) = 0;  // slot 0
};

class IDlpModule {
 public:
  virtual bool ModuleInit() = 0;                                                                 // slot 0
  virtual void Release() = 0;                                                                    // slot 1
  virtual bool OnPolicyData(uint32_t type, const uint8_t* data, uint32_t length) = 0;            // slot 2
  virtual void AddCapability(const int32_t& value) = 0;                                          // slot 3
  virtual void ResetCapabilities() = 0;                                                          // slot 4
  virtual uint64_t GetCapabilities() = 0;                                                        // slot 5
  virtual INetFilterHandler* GetNetFilterHandler() = 0;                                          // slot 6
  virtual IIoFilterHandler* GetIoFilterHandler() = 0;                                            // slot 7
  virtual void Uninit() = 0;                                                                     // slot 8
  virtual bool OnModulePolicy(uint32_t type, const std::string& policy) = 0;                     // slot 9
  virtual int32_t OnHttpRecevice(const NetFilterEvent* event, const NetDataBlock* data) = 0;     // slot 10
  virtual int32_t OnNetPayload(const NetFilterEvent* event, const void* payload) = 0;            // slot 11
  virtual int32_t OnNetNotice(const NetFilterEvent* event, const void* payload) = 0;             // slot 12
  virtual int32_t OnNetRecord(const NetFilterEvent* event, const NetEventStrings& strings) = 0;  // slot 13
};

}  // namespace DLPSUBMODULE

// The module's exports.
extern "C" {
using CreateDlpModuleFn = DLPSUBMODULE::IDlpModule* (*)();
using CreateDlpModuleServiceFn = DLPSUBMODULE::IDlpModule* (*)(DLPSUBMODULE::ITimerRegistrar* registrar);
}
