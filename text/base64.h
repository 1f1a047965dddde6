#pragma once
// Base64 text as servers and browsers write it: the standard alphabet or the
// URL-safe one ('-' and '_'), padding optional, line breaks and spaces
// anywhere between the characters (MIME wraps at 76).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// True when every byte is a base64 character or white space, padding ('=',
// at most two) stands only at the end, and the characters make whole bytes
// (a count that leaves one character over cannot be decoded).
bool IsWhollyBase64(std::string_view text);

enum class Base64Status {
  kComplete,
  kInvalid,    // not wholly base64
  kOverLimit,  // would decode into more than the limit: `bytes` holds the first `limit`
};

struct Base64Decoding {
  Base64Status status = Base64Status::kInvalid;
  std::vector<uint8_t> bytes;
};

// Decodes the text into at most `limit` bytes.
Base64Decoding DecodeBase64(std::string_view text, size_t limit);
