#include "outcome/file_fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>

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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr);
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digestLength);
  for (unsigned int i = 0; i < digestLength; ++i) {
    text.push_back(kHexDigits[digest[i] >> 4]);
    text.push_back(kHexDigits[digest[i] & 0x0F]);
  }
  return text;
}

std::vector<std::string> FileFingerprint(const uint8_t* content, size_t size) {
  std::vector<std::string> digests;
  for (const FingerprintStretch& stretch : FingerprintStretches(size))
    digests.push_back(FingerprintDigest(content + stretch.offset, stretch.length));
  return digests;
}
