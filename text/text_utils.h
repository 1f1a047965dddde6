#pragma once
// Byte-string helpers shared by the parser, the extraction, the decision, the
// fingerprint check and the traffic dump: comparison, trimming, splitting,
// percent and HTML decoding, the file-name normaliser, query strings, code-page
// conversions and the MD5 digest text.
//
// Byte strings hold text in the ANSI code page, UTF-8 or raw bytes. The ANSI
// code page is the system's active code page (code page 0); UTF-8 is 65001.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Keys compared byte for byte; the first occurrence of a key wins.
using QueryMap = std::map<std::string, std::string>;

// A text and a read position in it, for NextToken.
struct Tokenizer {
  std::string_view text;
  size_t position = 0;
};

// Equal ignoring the case of ASCII letters only: same length, and bytes of
// 0x80 and above match only themselves. Every case-insensitive comparison of
// the module is this one.
bool EqualsNoCase(std::string_view text, std::string_view other);
// False for a null literal.
bool EqualsNoCase(std::string_view text, const char* literal);
// Exact case; an empty prefix always starts the text.
bool StartsWith(std::string_view text, std::string_view prefix);
// Removes every byte of `set` from the front, then from the back.
void TrimChars(std::string& text, std::string_view set);
// The text up to the next separator (the separator is consumed), or the rest
// of the text when there is none.
std::string NextToken(Tokenizer& tokenizer, char separator);
// Every separator ends a token, empty ones included; the token after the last
// separator counts only when the text does not end with one: "a||b" gives
// a, "", b; "|a" gives "", a; "a|" gives a; "|" gives one empty token.
std::vector<std::string> SplitByChar(std::string_view text, char separator);
void ToLowerAscii(std::string& text);

// Percent escapes alone, as RFC 3986 and RFC 8187 write them: '+' stays.
std::string PercentDecode(std::string_view text);
// Percent escapes and '+'. The escape of 0xFF stays as written.
std::string UrlDecode(std::string_view text);
// Accepts ASCII and sequences whose lead byte has three or more leading
// one-bits; a two-byte sequence is not accepted.
bool IsUtf8(const char* bytes, size_t length);
// UrlDecode, then UTF-8 to the ANSI code page when the result passes IsUtf8.
std::string DecodeUrlText(std::string_view text);
// DecodeUrlText into `out`, reusing its room.
void AssignDecodedUrlText(std::string& out, std::string_view text);
// Named references of the file names sites send, and the eight-byte decimal
// shape "&#nnnnn;".
std::string HtmlEntityDecode(std::string_view text);
// The name as the user sees it, in the ANSI code page: decoded, unescaped and
// without its quotes and leading separator.
void NormalizeFileName(std::string& name);
// Decoded key=value pairs of the text after the first '?'.
void ParseQueryString(std::string_view url, QueryMap& map);

// The one walk over a URL's query: calls `visit` with each '&'-separated
// piece of the text after the first '?', in order, until it returns true;
// true when it did.
template <typename Visit>
bool ForEachQueryPiece(std::string_view url, Visit visit) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = url.substr(question + 1);
  while (!query.empty()) {
    const size_t ampersand = query.find('&');
    if (visit(query.substr(0, ampersand))) return true;
    if (ampersand == std::string_view::npos) break;
    query.remove_prefix(ampersand + 1);
  }
  return false;
}

// The pieces of the query that hold a '=', as written (not decoded): `visit`
// gets the text before the first '=' and the text after it, until it returns
// true; true when it did.
template <typename Visit>
bool FindQueryParameter(std::string_view url, Visit visit) {
  return ForEachQueryPiece(url, [&visit](std::string_view piece) {
    const size_t equals = piece.find('=');
    return equals != std::string_view::npos && visit(piece.substr(0, equals), piece.substr(equals + 1));
  });
}

// Conversions with the system's rules: a negative length reads up to the
// first NUL; absent or empty input, or a failed conversion, give empty text;
// characters the target cannot hold become its default character. The byte
// result ends at its first NUL.
std::u16string MultiByteToWideText(const char* bytes, int32_t length, uint32_t codePage);
std::string WideToMultiByteText(const char16_t* units, int32_t length, uint32_t codePage);
// Text in the ANSI code page as UTF-16, as log arguments take it.
std::u16string AnsiToWide(std::string_view text);

// The MD5 digest as 32 upper-case hexadecimal digits.
std::string Md5Hex(const void* bytes, size_t length);
// The number at the start of the text as atol reads it: leading blanks
// (space, tab to carriage return), an optional sign, the decimal digits up
// to the first other byte; 0 without digits; held at the 64-bit range.
int64_t LeadingDecimal(std::string_view text);
// Decimal digits, no sign, no leading zeros.
std::u16string DecimalText(uint64_t value);
