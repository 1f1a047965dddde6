#pragma once
// A check made before RapidJSON reads a text. RapidJSON 1.1 adds a negative
// exponent to the count of the number's fraction digits in int; an exponent
// of ten or more digits overflows that sum, and the reading then indexes far
// past its table of powers of ten. Such a number is below 1e-999999999, and
// a text that holds one is refused as not JSON.

#include <cstddef>
#include <string_view>

// True when a number of the text (outside strings) has a negative exponent
// of ten or more digits after its leading zeros.
inline bool HasOverflowingExponent(std::string_view text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    const bool exponentMark = (c == 'e' || c == 'E') && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9';
    if (!exponentMark || i + 1 >= text.size() || text[i + 1] != '-') continue;
    size_t at = i + 2;
    while (at < text.size() && text[at] == '0') ++at;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) ++digits;
    if (digits >= 10) return true;
    i = at - 1;
  }
  return false;
}
