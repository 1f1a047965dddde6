#include "framework/text_conversion.h"

std::u16string Cp936ToUtf16(const char*) { return {}; }
std::u16string Utf8ToUtf16(const char*) { return {}; }
std::string Utf16ToCp936(const char16_t*) { return {}; }
std::string Utf16ToUtf8(const char16_t*) { return {}; }
std::string Utf8ToCp936(const char* text) { return Utf16ToCp936(Utf8ToUtf16(text).c_str()); }
