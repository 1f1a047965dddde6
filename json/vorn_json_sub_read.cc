#include "json/json_lookup.h"
#include "json/vorn_json.h"

using namespace json_internal;

CVornJsonSubRead::CVornJsonSubRead(const rapidjson::Value& value) : value_(&value) {}

CVornJsonSubRead::CVornJsonSubRead(CVornJsonSubRead&& other)
    : value_(other.value_), emptyValue_(std::move(other.emptyValue_)) {}

CVornJsonSubRead::~CVornJsonSubRead() = default;

int32_t CVornJsonSubRead::GetSize() const { return value_->IsArray() ? static_cast<int32_t>(value_->Size()) : 0; }

const rapidjson::Value& CVornJsonSubRead::GetObjectAt(uint32_t index) const {
  const Value* element = ElementAt(*value_, index);
  return element ? *element : emptyValue_;
}

namespace {
// Member `name` of element `index` of the array; null when either is missing.
const Value* MemberOfElement(const Value& array, uint32_t index, const char* name) {
  const Value* element = ElementAt(array, index);
  return element ? FindMember(*element, name) : nullptr;
}
}  // namespace

const rapidjson::Value& CVornJsonSubRead::GetObjectAt(uint32_t index, const char* name) const {
  return ObjectOr(MemberOfElement(*value_, index, name), emptyValue_);
}

const rapidjson::Value& CVornJsonSubRead::GetArrayAt(uint32_t index, const char* name) const {
  return ArrayOr(MemberOfElement(*value_, index, name), emptyValue_);
}

const rapidjson::Value& CVornJsonSubRead::GetObjectW(const char* name) const {
  return ObjectOr(FindMember(*value_, name), emptyValue_);
}

bool CVornJsonSubRead::GetBool(const char* name) const { return BoolOr(FindMember(*value_, name), false); }

bool CVornJsonSubRead::GetBoolAt(uint32_t index, const char* name) const {
  return BoolOr(MemberOfElement(*value_, index, name), false);
}

int32_t CVornJsonSubRead::GetInt(const char* name, int32_t defaultValue) const {
  return IntOr(FindMember(*value_, name), defaultValue);
}

int32_t CVornJsonSubRead::GetIntAt(uint32_t index, const char* name, int32_t defaultValue) const {
  return IntOr(MemberOfElement(*value_, index, name), defaultValue);
}

int64_t CVornJsonSubRead::GetBigInt(const char* name, int64_t defaultValue) const {
  return Int64Or(FindMember(*value_, name), defaultValue);
}

int64_t CVornJsonSubRead::GetBigIntAt(uint32_t index, const char* name, int64_t defaultValue) const {
  return Int64Or(MemberOfElement(*value_, index, name), defaultValue);
}

float CVornJsonSubRead::GetFloat(const char* name, float defaultValue) const {
  return FloatOr(FindMember(*value_, name), defaultValue);
}

float CVornJsonSubRead::GetFloatAt(uint32_t index, const char* name, float defaultValue) const {
  return FloatOr(MemberOfElement(*value_, index, name), defaultValue);
}

std::string CVornJsonSubRead::GetString(const char* name) const { return TextOrEmpty(FindMember(*value_, name)); }

std::string CVornJsonSubRead::GetStringAt(uint32_t index) const { return TextOrEmpty(ElementAt(*value_, index)); }

std::string CVornJsonSubRead::GetStringAt(uint32_t index, const char* name) const {
  return TextOrEmpty(MemberOfElement(*value_, index, name));
}
