#pragma once
// Lookups and kind checks shared by the JSON reader classes, and the text
// conversions of their UTF-16 arguments. Internal to the JSON library.

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace json_internal {

using rapidjson::Value;

// The first member with that name when `object` is an object; null otherwise.
const Value* FindMember(const Value& object, const char* name);
// Element `index` when `array` is an array that long; null otherwise.
const Value* ElementAt(const Value& array, uint32_t index);

// The value when it exists and is of the kind the getter accepts, else `fallback`.
bool BoolOr(const Value* value, bool fallback);
int32_t IntOr(const Value* value, int32_t fallback);
int64_t Int64Or(const Value* value, int64_t fallback);
float FloatOr(const Value* value, float fallback);
// The string's bytes up to its first NUL; empty for anything else.
std::string TextOrEmpty(const Value* value);
const Value& ObjectOr(const Value* value, const Value& empty);
const Value& ArrayOr(const Value* value, const Value& empty);

// UTF-16 names and paths in the active code page; null gives empty text.
std::string ToActiveCodePage(const char16_t* text);
// A path kept in the active code page, in the form the file functions take.
std::u16string ActiveCodePagePathToFilePath(const std::string& path);
// UTF-16 values in UTF-8; null gives empty text.
std::string ToUtf8(const char16_t* text);

}  // namespace json_internal
