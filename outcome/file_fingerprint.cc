#include "outcome/file_fingerprint.h"

#include <algorithm>

#include "text/text_utils.h"

std::vector<FingerprintStretch> FingerprintStretches(size_t size) {
  std::vector<FingerprintStretch> stretches;
  if (size == 0) return stretches;
  stretches.push_back({0, std::min(size, kFingerprintHeadLength)});
  if (size > kFingerprintHeadLength)
    stretches.push_back({kFingerprintHeadLength, std::min(size, kFingerprintTailStart) - kFingerprintHeadLength});
  if (size > kFingerprintTailStart) stretches.push_back({kFingerprintTailStart, size - kFingerprintTailStart});
  return stretches;
}

std::string FingerprintDigest(const uint8_t* bytes, size_t length) {
  std::string digest = Md5Hex(bytes, length);
  ToLowerAscii(digest);
  return digest;
}

std::vector<std::string> FileFingerprint(const uint8_t* content, size_t size) {
  std::vector<std::string> digests;
  for (const FingerprintStretch& stretch : FingerprintStretches(size))
    digests.push_back(FingerprintDigest(content + stretch.offset, stretch.length));
  return digests;
}
