#pragma once
// The generic half of a DLP sub-module: the capability mask, policy bytes,
// the interface getters and the network-event dispatch by event type. The
// module class T supplies its own operations; every call of the dispatch goes
// through the IDlpModule interface so that T's implementations are reached.

#include <cstdint>
#include <string>

#include "framework/host_interfaces.h"
#include "framework/host_records.h"

namespace Base {
class noncopyable {
 protected:
  noncopyable() = default;
  ~noncopyable() = default;
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};
}  // namespace Base

namespace DLPSUBMODULE {

// Event types of NetFilterEvent.
enum NetEventType : uint32_t {
  kEventHttpRequest = 1,
  kEventHttpRequestMore = 2,
  kEventRecordFirst = 3,
  kEventRecordSecond = 4,
  kEventRecordThird = 5,
  kEventNotice = 8,
  kEventNoticeWithoutPayload = 9,
  kEventPayload = 10,
  kEventRecordFourth = 13,
  kEventNoticeSecond = 15,
  kEventNoticeWithoutPayloadSecond = 16,
};

template <typename T, typename Name>
class IDlpModuleEasy : public IDlpModule,
                       private INetFilterHandler,
                       private IIoFilterHandler,
                       private Base::noncopyable {
 public:
  void Release() override {
    static_cast<IDlpModule*>(this)->Uninit();
    delete static_cast<T*>(this);
  }

  bool OnPolicyData(uint32_t type, const uint8_t* data, uint32_t length) override {
    if (data == nullptr || length == 0) return false;
    const std::string policy(reinterpret_cast<const char*>(data), length);
    return static_cast<IDlpModule*>(this)->OnModulePolicy(type, policy);
  }

  void AddCapability(const int32_t& value) override {
    capabilities_ |= static_cast<uint64_t>(static_cast<int64_t>(value));
  }
  void ResetCapabilities() override { capabilities_ = 1; }
  uint64_t GetCapabilities() override { return capabilities_; }

  INetFilterHandler* GetNetFilterHandler() override { return this; }
  IIoFilterHandler* GetIoFilterHandler() override { return this; }

  int32_t OnNetPayload(const NetFilterEvent*, const void*) override { return 0; }
  int32_t OnNetNotice(const NetFilterEvent*, const void*) override { return 0; }
  int32_t OnNetRecord(const NetFilterEvent*, const NetEventStrings&) override { return 0; }

 private:
  bool PreFilter(void*) override { return true; }
  void PostFilter(void*) override {}
  int32_t Filter(void*) override { return 0; }  // IIoFilterHandler

  int32_t Filter(const NetFilterEvent* event) override { return Dispatch(event); }

  int32_t Dispatch(const NetFilterEvent* event) {
    IDlpModule* module = this;
    const HostEventReader reader(event);
    const void* payload = reader.Payload();
    switch (reader.EventType()) {
      case kEventHttpRequest:
      case kEventHttpRequestMore:
        return payload ? module->OnHttpRecevice(event, static_cast<const NetDataBlock*>(payload)) : 0;
      case kEventRecordFirst:
      case kEventRecordSecond:
      case kEventRecordThird:
      case kEventRecordFourth:
        return payload ? module->OnNetRecord(event, StringTableReader(payload).ToEventStrings()) : 0;
      case kEventNotice:
      case kEventNoticeSecond:
        return payload ? module->OnNetNotice(event, payload) : 0;
      case kEventNoticeWithoutPayload:
      case kEventNoticeWithoutPayloadSecond:
        return module->OnNetNotice(event, nullptr);
      case kEventPayload:
        return payload ? module->OnNetPayload(event, payload) : 0;
      default:
        return 0;
    }
  }

  uint64_t capabilities_ = 0;
};

}  // namespace DLPSUBMODULE
