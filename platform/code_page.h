#pragma once
// Code-page conversion, the stand-in for the system's multi-byte/wide
// conversions. Code page 0 is the process's active code page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kActiveCodePage = 0;
inline constexpr uint32_t kCodePageGbk = 936;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// The active code page: VORN_ACP, read once per process; 936 when unset or not a number.
uint32_t ActiveCodePage();

// Whether the code page (0: the active one) writes ASCII text as the same
// bytes, so that converting ASCII text to it and back changes nothing.
bool KeepsAscii(uint32_t codePage);
// Whether every byte is below 0x80.
bool IsAsciiText(std::string_view bytes);

// Invalid input becomes U+FFFD towards UTF-16 and '?' towards bytes, as the
// system's default character. An unknown code page gives empty text.
std::u16string BytesToUtf16(uint32_t codePage, std::string_view bytes);
std::string Utf16ToBytes(uint32_t codePage, std::u16string_view text);

// The same conversions in the system calls' shape, into a caller's buffer:
// they write at most `capacity` units and return the number written; with a
// capacity of 0 they write nothing and return the number needed. 0 when the
// input is empty, the code page unknown or the output too small.
size_t MultiByteToWideChar(uint32_t codePage, std::string_view bytes, char16_t* output, size_t capacity);
size_t WideCharToMultiByte(uint32_t codePage, std::u16string_view text, char* output, size_t capacity);

}  // namespace platform
