#include "text/base64.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint8_t kNotBase64 = 0xFF;
constexpr uint8_t kBlank = 0xFE;
constexpr uint8_t kPadding = 0xFD;

// Either alphabet's character to its six bits; the marks above for the rest.
constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(kNotBase64);
  for (int i = 0; i < 26; ++i) {
    values['A' + i] = static_cast<uint8_t>(i);
    values['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<uint8_t>(52 + i);
  values['+'] = values['-'] = 62;
  values['/'] = values['_'] = 63;
  values[' '] = values['\t'] = values['\r'] = values['\n'] = kBlank;
  values['='] = kPadding;
  return values;
}();

uint8_t ValueOf(char c) { return kValues[static_cast<uint8_t>(c)]; }

// The length of the text's first run of alphabet characters, read eight at a
// step: long base64 is mostly such runs, broken by line breaks at most.
size_t AlphabetRun(std::string_view text, size_t from) {
  size_t at = from;
  for (; at + 8 <= text.size(); at += 8) {
    uint8_t marks = 0;
    for (size_t i = 0; i < 8; ++i) marks |= ValueOf(text[at + i]);
    if (marks >= 64) break;
  }
  while (at < text.size() && ValueOf(text[at]) < 64) ++at;
  return at - from;
}

}  // namespace

bool IsWhollyBase64(std::string_view text) {
  size_t characters = 0;
  size_t padding = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (padding == 0) {
      const size_t run = AlphabetRun(text, at);
      characters += run;
      at += run;
      if (at == text.size()) break;
    }
    const uint8_t value = ValueOf(text[at]);
    if (value == kBlank) continue;
    if (value == kNotBase64) return false;
    if (value == kPadding) {
      ++padding;
      continue;
    }
    if (padding > 0) return false;  // a character after padding
    ++characters;
  }
  if (characters == 0 || padding > 2 || characters % 4 == 1) return false;
  return padding == 0 || (characters + padding) % 4 == 0;
}

Base64Decoding DecodeBase64(std::string_view text, size_t limit) {
  Base64Decoding decoding;
  if (!IsWhollyBase64(text)) return decoding;
  // Written into a buffer of the most bytes the text can hold, cut to size at the end.
  std::vector<uint8_t>& bytes = decoding.bytes;
  bytes.resize(std::min(limit, text.size() / 4 * 3 + 3));
  size_t written = 0;
  uint32_t accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    const uint8_t value = ValueOf(c);
    if (value >= 64) continue;
    accumulator = (accumulator << 6) | value;
    bits += 6;
    if (bits < 8) continue;
    bits -= 8;
    if (written == limit) {
      decoding.status = Base64Status::kOverLimit;
      bytes.resize(written);
      return decoding;
    }
    bytes[written++] = static_cast<uint8_t>(accumulator >> bits);
  }
  bytes.resize(written);
  decoding.status = Base64Status::kComplete;
  return decoding;
}
