#include "json/json_lookup.h"
#include "json/vorn_json.h"
#include "platform/file_system.h"

using namespace json_internal;

using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;

namespace {

// Copies the name into the document and moves the value after it.
void AddNamed(rapidjson::Document& document, Allocator& allocator, const char* name, Value& value) {
  Value key(name, allocator);
  document.AddMember(key, value, allocator);
}

Value CopiedString(const std::string& text, Allocator& allocator) {
  return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Byte-string items are copied up to their NUL; an absent one gives empty text.
Value CopiedString(const char* text, Allocator& allocator) { return Value(text ? text : "", allocator); }

Value CopiedString(const char16_t* text, Allocator& allocator) { return CopiedString(ToUtf8(text), allocator); }

// Every write except WriteFloat and AddObject does nothing until the writer is ready.
bool AddIfReady(bool ready, rapidjson::Document& document, Allocator& allocator, const char* name, Value&& value) {
  if (!ready) return false;
  AddNamed(document, allocator, name, value);
  return true;
}

Value IntArray(const int32_t* values, uint32_t count, Allocator& allocator) {
  Value array(rapidjson::kArrayType);
  array.Reserve(count, allocator);
  for (uint32_t i = 0; i < count; ++i) array.PushBack(values[i], allocator);
  return array;
}

template <typename Item>
Value StringArray(const Item* const* items, uint32_t count, Allocator& allocator) {
  Value array(rapidjson::kArrayType);
  array.Reserve(count, allocator);
  for (uint32_t i = 0; i < count; ++i) array.PushBack(CopiedString(items[i], allocator), allocator);
  return array;
}

}  // namespace

CVornJsonArray::CVornJsonArray() : rapidjson::Value(rapidjson::kArrayType) {}

CVornJsonWrite::CVornJsonWrite()
    : document_(rapidjson::kObjectType), allocator_(document_.GetAllocator()), serialiser_(output_) {
  ready_ = true;
}

CVornJsonWrite::CVornJsonWrite(const char16_t* path) : CVornJsonWrite() { filePath_ = ToActiveCodePage(path); }

CVornJsonWrite::~CVornJsonWrite() { WriteFile(); }

bool CVornJsonWrite::WriteBool(const char* name, bool value) {
  return AddIfReady(ready_, document_, allocator_, name, Value(value));
}

bool CVornJsonWrite::WriteBool(const char16_t* name, bool value) {
  return WriteBool(ToActiveCodePage(name).c_str(), value);
}

bool CVornJsonWrite::WriteInt(const char* name, int32_t value) {
  return AddIfReady(ready_, document_, allocator_, name, Value(value));
}

bool CVornJsonWrite::WriteInt(const char16_t* name, int32_t value) {
  return WriteInt(ToActiveCodePage(name).c_str(), value);
}

bool CVornJsonWrite::WriteInt64(const char* name, int64_t value) {
  return AddIfReady(ready_, document_, allocator_, name, Value(value));
}

bool CVornJsonWrite::WriteInt64(const char16_t* name, int64_t value) {
  return WriteInt64(ToActiveCodePage(name).c_str(), value);
}

bool CVornJsonWrite::WriteFloat(const char* name, float value) {
  Value member(static_cast<double>(value));
  AddNamed(document_, allocator_, name, member);
  return true;
}

bool CVornJsonWrite::WriteString(const char* name, const char* value) {
  return AddIfReady(ready_, document_, allocator_, name, CopiedString(value, allocator_));
}

bool CVornJsonWrite::WriteString(const char* name, const char16_t* value) {
  return WriteString(name, ToUtf8(value).c_str());
}

bool CVornJsonWrite::WriteString(const char16_t* name, const char* value) {
  return WriteString(ToActiveCodePage(name).c_str(), value);
}

bool CVornJsonWrite::WriteString(const char16_t* name, const char16_t* value) {
  return WriteString(ToActiveCodePage(name).c_str(), ToUtf8(value).c_str());
}

bool CVornJsonWrite::WriteIntArray(const char* name, const int32_t* values, uint32_t count) {
  return AddIfReady(ready_, document_, allocator_, name, IntArray(values, count, allocator_));
}

bool CVornJsonWrite::WriteIntArray(const char16_t* name, const int32_t* values, uint32_t count) {
  return WriteIntArray(ToActiveCodePage(name).c_str(), values, count);
}

bool CVornJsonWrite::WriteStrArray(const char* name, const char* const* items, uint32_t count) {
  return AddIfReady(ready_, document_, allocator_, name, StringArray(items, count, allocator_));
}

bool CVornJsonWrite::WriteStrArray(const char* name, const char16_t* const* items, uint32_t count) {
  return AddIfReady(ready_, document_, allocator_, name, StringArray(items, count, allocator_));
}

bool CVornJsonWrite::WriteStrArray(const char16_t* name, const char* const* items, uint32_t count) {
  return WriteStrArray(ToActiveCodePage(name).c_str(), items, count);
}

bool CVornJsonWrite::WriteStrArray(const char16_t* name, const char16_t* const* items, uint32_t count) {
  return WriteStrArray(ToActiveCodePage(name).c_str(), items, count);
}

bool CVornJsonWrite::AddObject(const char* name, rapidjson::Value& value) {
  AddNamed(document_, allocator_, name, value);
  return true;
}

bool CVornJsonWrite::AddObject(const char* name, CVornJsonArray& value) {
  return AddObject(name, static_cast<rapidjson::Value&>(value));
}

Allocator& CVornJsonWrite::GetMyAllocator() { return allocator_; }

std::string CVornJsonWrite::GetJson() {
  output_.Clear();
  serialiser_.Reset(output_);
  document_.Accept(serialiser_);
  return std::string(output_.GetString(), output_.GetSize());
}

bool CVornJsonWrite::WriteFile() {
  if (filePath_.empty()) return false;
  platform::WriteWholeFile(ActiveCodePagePathToFilePath(filePath_), GetJson());
  return true;
}
