#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/code_page.h"
#include "platform/process.h"

namespace platform {
namespace {

uint32_t ReadActiveCodePage() {
  const char* text = std::getenv("VORN_ACP");
  if (text == nullptr || *text == '\0') return kCodePageGbk;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value == 0 || value > 0xFFFFu) return kCodePageGbk;
  return static_cast<uint32_t>(value);
}

uint32_t ResolvedCodePage(uint32_t codePage) { return codePage == kActiveCodePage ? ActiveCodePage() : codePage; }

// Takes a resolved code page.
std::string IconvName(uint32_t codePage) {
  if (codePage == kCodePageGbk) return "CP936";
  if (codePage == kCodePageUtf8) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

// One conversion descriptor; iconv_t is not shareable across threads.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (Valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all input; an invalid or unmappable input character, whose
  // length `characterLength` tells, is replaced by `replacement`.
  template <typename CharacterLength>
  std::string Run(const char* input, size_t length, CharacterLength characterLength, std::string_view replacement) {
    std::string out(length * 4 + 16, '\0');
    for (;;) {
      const std::optional<size_t> produced =
          RunInto(input, length, out.data(), out.size(), characterLength, replacement);
      if (produced) {
        out.resize(*produced);
        return out;
      }
      out.resize(out.size() * 2);
    }
  }

  // As Run, into `output` of `capacity` bytes; with no output it only counts
  // the bytes the conversion produces. Nothing when the output is too small.
  template <typename CharacterLength>
  std::optional<size_t> RunInto(const char* input, size_t length, char* output, size_t capacity,
                                CharacterLength characterLength, std::string_view replacement) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const bool counting = output == nullptr;
    char scratch[256];
    char* in = const_cast<char*>(input);
    size_t inLeft = length;
    size_t produced = 0;
    while (inLeft > 0) {
      char* outPtr = counting ? scratch : output + produced;
      const size_t room = counting ? sizeof scratch : capacity - produced;
      size_t outLeft = room;
      const size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      produced += room - outLeft;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        if (counting) continue;
        return std::nullopt;
      }
      // EILSEQ or EINVAL: one bad character becomes the default character.
      const size_t skip = std::min(characterLength(in, inLeft), inLeft);
      in += skip;
      inLeft -= skip;
      if (!counting) {
        if (capacity - produced < replacement.size()) return std::nullopt;
        std::memcpy(output + produced, replacement.data(), replacement.size());
      }
      produced += replacement.size();
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return produced;
  }

 private:
  iconv_t cd_;
};

enum class Direction { kToUtf16, kFromUtf16 };

struct CachedConverter {
  CachedConverter(uint32_t page, Direction way, const std::string& to, const std::string& from)
      : codePage(page), direction(way), converter(to, from) {}
  const uint32_t codePage;
  const Direction direction;
  Converter converter;
};

// The thread's descriptor for the conversion, opened at its first use and
// closed when the thread ends: opening one loads the code page's conversion
// module, too slow to repeat for every URL. Null with errno set when iconv
// has no such conversion.
Converter* ThreadConverter(uint32_t codePage, Direction direction) {
  thread_local std::forward_list<CachedConverter> converters;
  for (CachedConverter& cached : converters)
    if (cached.codePage == codePage && cached.direction == direction) return &cached.converter;
  const std::string name = IconvName(codePage);
  const bool toUtf16 = direction == Direction::kToUtf16;
  converters.emplace_front(codePage, direction, toUtf16 ? "UTF-16LE" : name, toUtf16 ? name : "UTF-16LE");
  if (converters.front().converter.Valid()) return &converters.front().converter;
  const int openError = errno;
  converters.pop_front();
  errno = openError;
  return nullptr;
}

// Without an early exit, so that the loop runs on vectors.
template <typename Unit>
bool IsAscii(std::basic_string_view<Unit> text) {
  uint32_t bits = 0;
  for (Unit unit : text) bits |= static_cast<std::make_unsigned_t<Unit>>(unit);
  return bits < 0x80;
}

template <typename Unit>
bool ConvertsUnitForUnit(uint32_t codePage, std::basic_string_view<Unit> text) {
  return KeepsAscii(codePage) && IsAscii(text);
}

// The ASCII conversion into a caller's buffer, with the results of ConvertInto.
template <typename From, typename To>
size_t CopyAsciiInto(std::basic_string_view<From> input, To* output, size_t capacity) {
  if (output == nullptr) {
    SetLastError(0);
    return input.size();
  }
  if (capacity < input.size()) {
    SetLastError(E2BIG);
    return 0;
  }
  std::copy(input.begin(), input.end(), output);
  SetLastError(0);
  return input.size();
}

constexpr char kUtf16Replacement[] = {'\xFD', '\xFF'};  // U+FFFD little-endian

size_t OneByte(const char*, size_t) { return 1; }

// A surrogate pair is one character and gets one default character.
size_t Utf16Character(const char* at, size_t left) {
  if (left < 4) return 2;
  char16_t first, second;
  std::memcpy(&first, at, 2);
  std::memcpy(&second, at + 2, 2);
  return (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) ? 4 : 2;
}

// Runs one conversion into a caller's buffer of `capacity` bytes (none: count
// only) and returns the bytes produced, 0 on failure.
template <typename CharacterLength>
size_t ConvertInto(uint32_t codePage, Direction direction, std::string_view input, char* output, size_t capacity,
                   CharacterLength characterLength, std::string_view replacement) {
  Converter* converter = ThreadConverter(codePage, direction);
  if (converter == nullptr) {
    SetLastError(static_cast<uint32_t>(errno));
    return 0;
  }
  const std::optional<size_t> produced =
      converter->RunInto(input.data(), input.size(), output, capacity, characterLength, replacement);
  SetLastError(produced ? 0 : E2BIG);
  return produced.value_or(0);
}

std::string_view BytesOf(std::u16string_view text) {
  return std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

}  // namespace

uint32_t ActiveCodePage() {
  static const uint32_t codePage = ReadActiveCodePage();
  return codePage;
}

// Code pages whose bytes below 0x80 are ASCII, one byte per character.
bool KeepsAscii(uint32_t codePage) {
  codePage = ResolvedCodePage(codePage);
  return codePage == kCodePageGbk || codePage == kCodePageUtf8;
}

bool IsAsciiText(std::string_view bytes) { return IsAscii(bytes); }

std::u16string BytesToUtf16(uint32_t codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  codePage = ResolvedCodePage(codePage);
  if (ConvertsUnitForUnit(codePage, bytes)) {
    SetLastError(0);
    return std::u16string(bytes.begin(), bytes.end());
  }
  Converter* converter = ThreadConverter(codePage, Direction::kToUtf16);
  if (converter == nullptr) {
    SetLastError(static_cast<uint32_t>(errno));
    return {};
  }
  const std::string raw = converter->Run(bytes.data(), bytes.size(), OneByte, std::string_view(kUtf16Replacement, 2));
  std::u16string text(raw.size() / 2, u'\0');
  std::memcpy(text.data(), raw.data(), text.size() * 2);
  SetLastError(0);
  return text;
}

std::string Utf16ToBytes(uint32_t codePage, std::u16string_view text) {
  if (text.empty()) return {};
  codePage = ResolvedCodePage(codePage);
  if (ConvertsUnitForUnit(codePage, text)) {
    SetLastError(0);
    return std::string(text.begin(), text.end());
  }
  Converter* converter = ThreadConverter(codePage, Direction::kFromUtf16);
  if (converter == nullptr) {
    SetLastError(static_cast<uint32_t>(errno));
    return {};
  }
  const std::string_view input = BytesOf(text);
  std::string result = converter->Run(input.data(), input.size(), Utf16Character, "?");
  SetLastError(0);
  return result;
}

size_t MultiByteToWideChar(uint32_t codePage, std::string_view bytes, char16_t* output, size_t capacity) {
  if (bytes.empty()) return 0;
  codePage = ResolvedCodePage(codePage);
  char16_t* units = capacity == 0 ? nullptr : output;
  if (ConvertsUnitForUnit(codePage, bytes)) return CopyAsciiInto(bytes, units, capacity);
  return ConvertInto(codePage, Direction::kToUtf16, bytes, reinterpret_cast<char*>(units), capacity * 2, OneByte,
                     std::string_view(kUtf16Replacement, 2)) /
         2;
}

size_t WideCharToMultiByte(uint32_t codePage, std::u16string_view text, char* output, size_t capacity) {
  if (text.empty()) return 0;
  codePage = ResolvedCodePage(codePage);
  char* bytes = capacity == 0 ? nullptr : output;
  if (ConvertsUnitForUnit(codePage, text)) return CopyAsciiInto(text, bytes, capacity);
  return ConvertInto(codePage, Direction::kFromUtf16, BytesOf(text), bytes, capacity, Utf16Character, "?");
}

}  // namespace platform
