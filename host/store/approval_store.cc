#include "host/store/approval_store.h"

#include <ctime>
#include <filesystem>
#include <limits>

#include "host/common/text_file.h"
#include "outcome/file_fingerprint.h"

namespace vorn_host {

bool FingerprintFile(const std::string& filePath, FingerprintRecord& key, std::string& error) {
  std::string content;
  if (!ReadRegularFile(filePath, content, error)) return false;
  if (content.empty()) {
    error = "it is empty: an empty file is never sent";
    return false;
  }
  std::vector<std::string> digests = FileFingerprint(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  digests.resize(3);
  key.head = digests[0];
  key.middle = digests[1];
  key.tail = digests[2];
  key.size = static_cast<int64_t>(content.size());
  std::error_code unresolved;
  const std::filesystem::path absolute = std::filesystem::absolute(filePath, unresolved);
  key.path = (unresolved ? std::filesystem::path(filePath) : absolute).lexically_normal().string();
  key.recordedAt = static_cast<int64_t>(std::time(nullptr));
  return true;
}

int32_t CappedSendCount(int64_t count) {
  return count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(count);
}

}  // namespace vorn_host
