#pragma once
// The fingerprint of a file as the dispatch database knows it: the MD5
// digests of up to three fixed stretches of its bytes. The module queries it
// and the database's tools record it, so both take it from here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kFingerprintHeadLength = 1024;
inline constexpr size_t kFingerprintTailStart = 0x10000;

struct FingerprintStretch {
  size_t offset;
  size_t length;
};

// Head (at most 1024 bytes), then the middle (the rest up to byte 65536),
// then the tail (from byte 65536 to the end); empty for an empty file.
std::vector<FingerprintStretch> FingerprintStretches(size_t size);

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
std::string FingerprintDigest(const uint8_t* bytes, size_t length);

// All digests of the file, in stretch order.
std::vector<std::string> FileFingerprint(const uint8_t* content, size_t size);
