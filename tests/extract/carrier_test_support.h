#pragma once
// Contents for the carrier tests: a document and random bytes that no rule
// calls text, and the encodings clients send them in.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace carrier_test {

// Of PDF's signature and with binary bytes, as every real document has.
inline std::string Pdf() {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\nstream\n";
  for (int i = 0; i < 3000; ++i) pdf.push_back(static_cast<char>((i * 7919 + 13) % 256));
  return pdf + "\nendstream\n%%EOF\n";
}

// The same every run.
inline std::string RandomBytes(size_t count) {
  std::string bytes;
  uint32_t state = 2463534242u;
  for (size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes.push_back(static_cast<char>(state & 0xFF));
  }
  return bytes;
}

// The standard alphabet, or the URL-safe one without padding; a line break
// after every `lineLength` characters when it is not 0.
inline std::string Base64(const std::string& bytes, bool urlSafe = false, size_t lineLength = 0) {
  const char* alphabet = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t written = 0;
  const auto put = [&](char c) {
    if (lineLength != 0 && written != 0 && written % lineLength == 0) text += "\r\n";
    text.push_back(c);
    ++written;
  };
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    const size_t characters = std::min<size_t>(4, (bytes.size() - i) * 4 / 3 + 1);
    for (size_t c = 0; c < 4; ++c) {
      if (c < characters) {
        put(alphabet[(group >> (18 - 6 * c)) & 0x3F]);
      } else if (!urlSafe) {
        put('=');
      }
    }
  }
  return text;
}

// Every byte but unreserved ones as %XX, as curl --data-urlencode writes.
inline std::string PercentEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      text.push_back(c);
    } else {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  }
  return text;
}

}  // namespace carrier_test
