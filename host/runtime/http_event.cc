#include "host/runtime/http_event.h"

#include <algorithm>
#include <cstring>

namespace vorn_host {

HttpEvent::HttpEvent(const std::string& remoteAddress, uint32_t remotePort, std::string_view request)
    : event_(host_record::kNetFilterEventSize, 0), block_(host_record::kNetDataBlockSize, 0) {
  host_record::WriteAt<uint32_t>(block_.data(), host_record::kDataLengthOffset, static_cast<uint32_t>(request.size()));
  host_record::WriteAt<const char*>(block_.data(), host_record::kDataPointerOffset, request.data());

  const size_t addressLength = std::min(remoteAddress.size(), host_record::kRemoteAddressSize - 1);
  std::memcpy(event_.data() + host_record::kRemoteAddressOffset, remoteAddress.data(), addressLength);
  host_record::WriteAt<uint32_t>(event_.data(), host_record::kRemotePortOffset, remotePort);
  host_record::WriteAt<int32_t>(event_.data(), host_record::kInspectionClassOffset, kInspectedClass);
  host_record::WriteAt<uint32_t>(event_.data(), host_record::kEventTypeOffset, kHttpRequestEventType);
  host_record::WriteAt<const void*>(event_.data(), host_record::kPayloadOffset, block_.data());
}

}  // namespace vorn_host
