#pragma once
// The one way the module parses JSON it did not write (policy text, request
// bodies, files named by callers of the exported reader).
//
// A check made before RapidJSON reads a text: RapidJSON 1.1 adds a negative
// exponent to the count of the number's fraction digits in int; an exponent
// of ten or more digits overflows that sum, and the reading then indexes far
// past its table of powers of ten. Such a number is below 1e-999999999, and
// a text that holds one is refused as not JSON.

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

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

// Standard JSON, one value, in UTF-8 without a byte order mark, read up to
// the end of `text` or its first NUL; read iteratively, so that deeply
// nested text cannot exhaust the calling thread's stack, and refused when
// HasOverflowingExponent. False when refused or not JSON; RapidJSON then
// leaves the document's root as it was.
inline bool ParseUntrustedJson(rapidjson::Document& document, std::string_view text) {
  constexpr unsigned kFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;
  if (HasOverflowingExponent(text)) return false;
  // A plain memory stream: RapidJSON's length-taking Parse would also skip a byte order mark.
  rapidjson::MemoryStream stream(text.data(), text.size());
  return !document.ParseStream<kFlags, rapidjson::UTF8<>>(stream).HasParseError();
}
