#include "json/json_lookup.h"

#include <string_view>

#include "platform/code_page.h"

namespace json_internal {

const Value* FindMember(const Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

const Value* ElementAt(const Value& array, uint32_t index) {
  if (!array.IsArray() || index >= array.Size()) return nullptr;
  return &array[index];
}

bool BoolOr(const Value* value, bool fallback) { return value && value->IsBool() ? value->GetBool() : fallback; }

int32_t IntOr(const Value* value, int32_t fallback) { return value && value->IsInt() ? value->GetInt() : fallback; }

int64_t Int64Or(const Value* value, int64_t fallback) {
  return value && value->IsInt64() ? value->GetInt64() : fallback;
}

float FloatOr(const Value* value, float fallback) {
  return value && value->IsFloat() ? static_cast<float>(value->GetDouble()) : fallback;
}

std::string TextOrEmpty(const Value* value) {
  return value && value->IsString() ? std::string(value->GetString()) : std::string();
}

const Value& ObjectOr(const Value* value, const Value& empty) { return value && value->IsObject() ? *value : empty; }

const Value& ArrayOr(const Value* value, const Value& empty) { return value && value->IsArray() ? *value : empty; }

namespace {
std::u16string_view ViewOf(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }
}  // namespace

std::string ToActiveCodePage(const char16_t* text) {
  return platform::Utf16ToBytes(platform::kActiveCodePage, ViewOf(text));
}

std::u16string ActiveCodePagePathToFilePath(const std::string& path) {
  return platform::BytesToUtf16(platform::kActiveCodePage, path);
}

std::string ToUtf8(const char16_t* text) { return platform::Utf16ToBytes(platform::kCodePageUtf8, ViewOf(text)); }

}  // namespace json_internal
