#include "text/text_utils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/code_page.h"

namespace {

// Shorter inputs are converted on the stack, longer ones after a size query.
constexpr size_t kStackConversionUnits = 120;
// Room for the longest output of a short input: three UTF-8 bytes per unit.
constexpr size_t kStackConversionBytes = kStackConversionUnits * 3;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int LeadingOneBits(unsigned char byte) {
  int count = 0;
  while (count < 8 && (byte & (0x80u >> count)) != 0) ++count;
  return count;
}

std::string CharacterInActiveCodePage(char16_t unit) {
  return WideToMultiByteText(&unit, 1, platform::kActiveCodePage);
}

// A named reference and what replaces it: either bytes, or one character that
// is written in the ANSI code page.
struct NamedReference {
  std::string_view text;
  std::string_view bytes;
  char16_t character;
};

// "&yen;" and "&reg;" are single Latin-1 bytes. The multiplication and the
// division sign are written in the ANSI code page instead, as the numeric
// references are, so that a name holding them reads right under the system
// locale (0xA1 0xC1 and 0xA1 0xC2 under code page 936); a lone Latin-1 byte
// would merge with the next byte of a double-byte code page.
constexpr NamedReference kNamedReferences[] = {
    {"&gt;", ">", 0},     {"&lt;", "<", 0},           {"&amp;", "&", 0},           {"&yen;", "\xA5", 0},
    {"&reg;", "\xAE", 0}, {"&quot;", "\"", 0},        {"&apos;", "'", 0},          {"&nbsp;", " ", 0},
    {"&frasl;", "/", 0},  {"&times;", "", u'\u00D7'}, {"&divide;", "", u'\u00F7'},
};

// "&#" + five bytes + ';'.
constexpr size_t kNumericReferenceLength = 8;
constexpr size_t kNumericDigitsLength = 5;

// Appends the replacement of the reference at the start of `text` and returns
// its length; 0 when no reference starts there.
size_t DecodeReferenceAt(std::string_view text, std::string& out) {
  for (const NamedReference& reference : kNamedReferences) {
    if (!StartsWith(text, reference.text)) continue;
    if (reference.character != 0) {
      out += CharacterInActiveCodePage(reference.character);
    } else {
      out += reference.bytes;
    }
    return reference.text.size();
  }
  if (text.size() >= kNumericReferenceLength && text[1] == '#' && text[kNumericReferenceLength - 1] == ';') {
    const int64_t number = LeadingDecimal(text.substr(2, kNumericDigitsLength));
    const char16_t unit = static_cast<char16_t>(static_cast<uint64_t>(number) & 0xFFFFu);
    if (unit != 0) out += CharacterInActiveCodePage(unit);
    return kNumericReferenceLength;
  }
  return 0;
}

}  // namespace

bool EqualsNoCase(std::string_view text, const char* literal) {
  return literal != nullptr && EqualsNoCase(text, std::string_view(literal));
}

bool EqualsNoCase(std::string_view text, std::string_view other) {
  if (text.size() != other.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (UpperAscii(text[i]) != UpperAscii(other[i])) return false;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void TrimChars(std::string& text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(set) + 1);
  text.erase(0, first);
}

std::string NextToken(Tokenizer& tokenizer, char separator) {
  const std::string_view text = tokenizer.text;
  const size_t start = std::min(tokenizer.position, text.size());
  const size_t end = text.find(separator, start);
  if (end == std::string_view::npos) {
    tokenizer.position = text.size();
    return std::string(text.substr(start));
  }
  tokenizer.position = end + 1;
  return std::string(text.substr(start, end - start));
}

std::vector<std::string> SplitByChar(std::string_view text, char separator) {
  std::vector<std::string> tokens;
  std::string token;
  token.reserve(std::min<size_t>(128, text.size()));
  for (const char c : text) {
    if (c == separator) {
      tokens.push_back(token);
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!text.empty() && text.back() != separator) tokens.push_back(token);
  return tokens;
}

void ToLowerAscii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string UrlDecode(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '%' || c == '+'; })) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      const int value = high * 16 + low;
      if (high >= 0 && low >= 0 && value != 0xFF) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' ? ' ' : c);
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool IsUtf8(const char* bytes, size_t length) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    if (data[i] < 0x80) continue;
    const int sequenceLength = LeadingOneBits(data[i]);
    if (sequenceLength < 3) return false;
    for (int k = 1; k < sequenceLength; ++k)
      if (++i >= length || (data[i] & 0xC0) != 0x80) return false;
  }
  return true;
}

void AssignDecodedUrlText(std::string& out, std::string_view text) {
  // ASCII without escapes decodes to itself, and ASCII is UTF-8 that the
  // conversion would give back unchanged: one pass settles most URLs, into
  // the room `out` already has.
  bool escapedOrWide = false;  // one pass without early exit, which the compiler can widen
  for (const char c : text) escapedOrWide |= (static_cast<unsigned char>(c) >= 0x80) | (c == '%') | (c == '+');
  if (!escapedOrWide && platform::KeepsAscii(platform::kActiveCodePage)) {
    out.assign(text);
    return;
  }
  std::string decoded = UrlDecode(text);
  if ((platform::IsAsciiText(decoded) && platform::KeepsAscii(platform::kActiveCodePage)) ||
      !IsUtf8(decoded.data(), decoded.size())) {
    out = std::move(decoded);
    return;
  }
  const std::u16string wide =
      MultiByteToWideText(decoded.data(), static_cast<int32_t>(decoded.size()), platform::kCodePageUtf8);
  out = WideToMultiByteText(wide.data(), static_cast<int32_t>(wide.size()), platform::kActiveCodePage);
}

std::string DecodeUrlText(std::string_view text) {
  std::string decoded;
  AssignDecodedUrlText(decoded, text);
  return decoded;
}

std::string HtmlEntityDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t p = 0; p < text.size(); ++p) {
    if (text[p] == '&') {
      const size_t consumed = DecodeReferenceAt(text.substr(p), out);
      if (consumed != 0) {
        p += consumed - 1;
        continue;
      }
    }
    out.push_back(text[p]);
  }
  return out;
}

void NormalizeFileName(std::string& name) {
  if (name.empty()) return;
  std::string text = HtmlEntityDecode(DecodeUrlText(name));
  if (!text.empty() && (text.front() == '\\' || text.front() == '/' || text.front() == '"')) text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  name = std::move(text);
}

// Each piece is decoded before it is split at '=', so an encoded '=' splits too.
void ParseQueryString(std::string_view url, QueryMap& map) {
  ForEachQueryPiece(url, [&map](std::string_view piece) {
    const std::string decoded = DecodeUrlText(piece);
    const size_t equals = decoded.find('=');
    if (equals != std::string::npos) map.emplace(decoded.substr(0, equals), decoded.substr(equals + 1));
    return false;
  });
}

std::u16string MultiByteToWideText(const char* bytes, int32_t length, uint32_t codePage) {
  if (bytes == nullptr || length == 0) return {};
  const std::string_view input(bytes, length < 0 ? std::strlen(bytes) : static_cast<size_t>(length));
  if (input.empty()) return {};
  if (input.size() < kStackConversionUnits) {
    char16_t buffer[kStackConversionUnits];
    const size_t units = platform::MultiByteToWideChar(codePage, input, buffer, std::size(buffer));
    if (units != 0) return std::u16string(buffer, units);
  }
  const size_t needed = platform::MultiByteToWideChar(codePage, input, nullptr, 0);
  if (needed == 0) return {};
  std::u16string text(needed, u'\0');
  text.resize(platform::MultiByteToWideChar(codePage, input, text.data(), text.size()));
  return text;
}

std::u16string AnsiToWide(std::string_view text) {
  return MultiByteToWideText(text.data(), static_cast<int32_t>(text.size()), platform::kActiveCodePage);
}

std::string WideToMultiByteText(const char16_t* units, int32_t length, uint32_t codePage) {
  if (units == nullptr || length == 0 || units[0] == u'\0') return {};
  const std::u16string_view input(units,
                                  length < 0 ? std::char_traits<char16_t>::length(units) : static_cast<size_t>(length));
  const auto untilNul = [](const char* text, size_t size) { return std::string(text, strnlen(text, size)); };
  if (input.size() < kStackConversionUnits) {
    char buffer[kStackConversionBytes];
    const size_t size = platform::WideCharToMultiByte(codePage, input, buffer, sizeof buffer);
    if (size != 0) return untilNul(buffer, size);
  }
  const size_t needed = platform::WideCharToMultiByte(codePage, input, nullptr, 0);
  if (needed == 0) return {};
  std::string text(needed, '\0');
  text.resize(platform::WideCharToMultiByte(codePage, input, text.data(), text.size()));
  return untilNul(text.data(), text.size());
}

std::string Md5Hex(const void* bytes, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(digestLength * 2);
  for (unsigned int i = 0; i < digestLength; ++i) {
    text.push_back(kHexDigits[digest[i] >> 4]);
    text.push_back(kHexDigits[digest[i] & 0x0F]);
  }
  return text;
}

int64_t LeadingDecimal(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Counted towards the negative end, which holds one more value.
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    value = value < (kLowest + digit) / 10 ? kLowest : value * 10 - digit;
  }
  if (negative) return value;
  return value == kLowest ? std::numeric_limits<int64_t>::max() : -value;
}

std::u16string DecimalText(uint64_t value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}
