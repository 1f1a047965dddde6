#pragma once
// Text conversions on the framework's base service, with code page 936 named
// explicitly. Input is NUL-terminated; null or empty input, or no base
// service, gives empty text.

#include <string>

std::u16string Cp936ToUtf16(const char* text);
std::u16string Utf8ToUtf16(const char* text);
std::string Utf16ToCp936(const char16_t* text);
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf8ToCp936(const char* text);
