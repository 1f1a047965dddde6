#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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

std::string IconvName(uint32_t codePage) {
  if (codePage == kActiveCodePage) codePage = ActiveCodePage();
  if (codePage == kCodePageGbk) return "CP936";
  if (codePage == kCodePageUtf8) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

// One conversion descriptor per call: iconv_t is not shareable across threads.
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
size_t ConvertInto(const std::string& to, const std::string& from, std::string_view input, char* output,
                   size_t capacity, CharacterLength characterLength, std::string_view replacement) {
  if (input.empty()) return 0;
  Converter converter(to, from);
  if (!converter.Valid()) {
    SetLastError(static_cast<uint32_t>(errno));
    return 0;
  }
  const std::optional<size_t> produced =
      converter.RunInto(input.data(), input.size(), output, capacity, characterLength, replacement);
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

std::u16string BytesToUtf16(uint32_t codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  Converter converter("UTF-16LE", IconvName(codePage));
  if (!converter.Valid()) {
    SetLastError(static_cast<uint32_t>(errno));
    return {};
  }
  const std::string raw = converter.Run(bytes.data(), bytes.size(), OneByte, std::string_view(kUtf16Replacement, 2));
  std::u16string text(raw.size() / 2, u'\0');
  std::memcpy(text.data(), raw.data(), text.size() * 2);
  SetLastError(0);
  return text;
}

std::string Utf16ToBytes(uint32_t codePage, std::u16string_view text) {
  if (text.empty()) return {};
  Converter converter(IconvName(codePage), "UTF-16LE");
  if (!converter.Valid()) {
    SetLastError(static_cast<uint32_t>(errno));
    return {};
  }
  const std::string_view input = BytesOf(text);
  std::string result = converter.Run(input.data(), input.size(), Utf16Character, "?");
  SetLastError(0);
  return result;
}

size_t MultiByteToWideChar(uint32_t codePage, std::string_view bytes, char16_t* output, size_t capacity) {
  char* out = capacity == 0 ? nullptr : reinterpret_cast<char*>(output);
  return ConvertInto("UTF-16LE", IconvName(codePage), bytes, out, capacity * 2, OneByte,
                     std::string_view(kUtf16Replacement, 2)) /
         2;
}

size_t WideCharToMultiByte(uint32_t codePage, std::u16string_view text, char* output, size_t capacity) {
  return ConvertInto(IconvName(codePage), "UTF-16LE", BytesOf(text), capacity == 0 ? nullptr : output, capacity,
                     Utf16Character, "?");
}

}  // namespace platform
