#pragma once
// The host's record of one outgoing HTTP request, as the network filter hands
// it to the module: a NetFilterEvent of event type 1 and inspection class 2
// whose payload is a NetDataBlock over the request bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/host_records.h"

namespace vorn_host {

inline constexpr uint32_t kHttpRequestEventType = 1;
inline constexpr int32_t kInspectedClass = 2;

class HttpEvent {
 public:
  // `request` must outlive the event: the block points into it. An address
  // longer than its field is cut to fit with its NUL.
  HttpEvent(const std::string& remoteAddress, uint32_t remotePort, std::string_view request);
  HttpEvent(const HttpEvent&) = delete;
  HttpEvent& operator=(const HttpEvent&) = delete;

  const NetFilterEvent* Event() const { return reinterpret_cast<const NetFilterEvent*>(event_.data()); }
  const NetDataBlock* Block() const { return reinterpret_cast<const NetDataBlock*>(block_.data()); }

 private:
  std::vector<uint8_t> event_;
  std::vector<uint8_t> block_;
};

}  // namespace vorn_host
