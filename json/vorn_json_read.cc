#include <optional>
#include <utility>

#include "json/guarded_parse.h"
#include "json/json_lookup.h"
#include "json/vorn_json.h"
#include "platform/file_system.h"

using namespace json_internal;

namespace {
const Value* PreparedMember(const rapidjson::Document& document, bool prepared, const char* name) {
  return prepared ? FindMember(document, name) : nullptr;
}
}  // namespace

CVornJSONRead::CVornJSONRead(const std::string& text) { Parse(text); }

CVornJSONRead::CVornJSONRead(const char16_t* path) {
  std::optional<std::string> content = platform::ReadWholeFile(ActiveCodePagePathToFilePath(ToActiveCodePage(path)));
  if (!content) return;
  text_ = std::move(*content);
  Parse(text_);
}

CVornJSONRead::CVornJSONRead(CVornJSONRead&& other) { *this = std::move(other); }

CVornJSONRead& CVornJSONRead::operator=(CVornJSONRead&& other) {
  if (this == &other) return *this;
  document_.Swap(other.document_);
  // A moved-from document has no allocator; the other reader gets a fresh
  // one so that a later Parse on it still works.
  rapidjson::Document().Swap(other.document_);
  text_ = std::exchange(other.text_, std::string());
  prepared_ = std::exchange(other.prepared_, false);
  emptyValue_ = std::move(other.emptyValue_);
  return *this;
}

CVornJSONRead::~CVornJSONRead() = default;

bool CVornJSONRead::Parse(const std::string& text) {
  // A failed parse leaves the root untouched.
  prepared_ = ParseUntrustedJson(document_, text);
  return prepared_;
}

bool CVornJSONRead::IsPrepared() const { return prepared_; }

bool CVornJSONRead::ReadBool(const char* name, bool defaultValue) const {
  return BoolOr(PreparedMember(document_, prepared_, name), defaultValue);
}

int32_t CVornJSONRead::ReadInt(const char* name, int32_t defaultValue) const {
  return IntOr(PreparedMember(document_, prepared_, name), defaultValue);
}

int32_t CVornJSONRead::ReadInt(const char16_t* name, int32_t defaultValue) const {
  return ReadInt(ToActiveCodePage(name).c_str(), defaultValue);
}

int64_t CVornJSONRead::ReadInt64(const char* name, int64_t defaultValue) const {
  return Int64Or(PreparedMember(document_, prepared_, name), defaultValue);
}

int64_t CVornJSONRead::ReadInt64(const char16_t* name, int64_t defaultValue) const {
  return ReadInt64(ToActiveCodePage(name).c_str(), defaultValue);
}

std::string CVornJSONRead::ReadString(const char* name) const {
  return TextOrEmpty(PreparedMember(document_, prepared_, name));
}

std::string CVornJSONRead::ReadString(const char16_t* name) const { return ReadString(ToActiveCodePage(name).c_str()); }

const rapidjson::Value& CVornJSONRead::GetArray(const char* name) const {
  return ArrayOr(FindMember(document_, name), emptyValue_);
}

const rapidjson::Value& CVornJSONRead::GetObjectW(const char* name) const {
  return ObjectOr(FindMember(document_, name), emptyValue_);
}

bool CVornJSONRead::HasMember(const char* name) const { return FindMember(document_, name) != nullptr; }
