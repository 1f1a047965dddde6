#pragma once
// The strict rules that the front ends lay over http-parser's lenient
// reading of a request. http-parser, as Debian builds it, accepts bare LF line ends,
// whitespace before a header's colon, folded header lines and any two bytes
// after chunk data; an origin server may read such bytes differently and so
// see a different request boundary than the one the module judged. Every
// byte that decides where a request ends is therefore checked here first.

#include <string_view>

namespace vorn_admission {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusPayloadTooLarge = 413;
inline constexpr int kStatusHeaderTooLarge = 431;
inline constexpr int kStatusServiceUnavailable = 503;

// Walks CRLF-terminated lines. Fails on a LF without its CR, a CR that is not
// followed by LF, a NUL byte, or trailing bytes that do not end a line.
class CrlfLines {
 public:
  explicit CrlfLines(std::string_view text) : rest_(text) {}
  // The next line without its CRLF; false at the end or on a fault.
  bool Next(std::string_view& line);
  bool Failed() const { return failed_; }

 private:
  std::string_view rest_;
  bool failed_ = false;
};

// Splits "name: value" and trims the value's optional whitespace. False for a
// folded continuation line, a missing colon, or a name that is not a token
// (which is how whitespace before the colon is caught).
bool ParseFieldLine(std::string_view line, std::string_view& name, std::string_view& value);

// Checks the bytes between two pieces of chunk data, which http-parser
// skips over: the CRLF that ends the previous chunk's data (unless this is
// the first gap), the next chunk-size line, and for the last gap the trailer
// fields and the final empty line.
bool IsStrictChunkGap(std::string_view gap, bool followsData, bool endsBody);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool IsToken(std::string_view text);
std::string_view TrimOptionalWhitespace(std::string_view text);

}  // namespace vorn_admission
