#include "host/datamonplugin/policy_service.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/common/framework_root.h"
#include "host/common/text_file.h"
#include "host/datamonplugin/policy_check.h"

namespace vorn_host {
namespace {

void StoreText(const rapidjson::Value& value, NSFRAMEWORK::ISimpleString& out) {
  out.AssignBytes(value.GetString(), value.GetStringLength());
}

// A permit written as a boolean reads as the module's integer: 1 lets large files out.
bool IsInt64OrBool(const rapidjson::Value& value) { return value.IsInt64() || value.IsBool(); }
int64_t Int64OrBool(const rapidjson::Value& value) {
  return value.IsBool() ? (value.GetBool() ? 1 : 0) : value.GetInt64();
}

}  // namespace

std::shared_ptr<const PolicyFile> PolicyService::CurrentFile() {
  const std::string path = LoadFrameworkSettings(CurrentRoot()).policyFile;
  std::string text;
  const bool readable = ReadTextFile(path, text);
  const std::lock_guard guard(lock_);
  if (accepted_ != nullptr && readable && text == acceptedText_) return accepted_;
  const bool sound = readable && !CheckPolicyText(text, path).has_value();
  if (!sound && accepted_ != nullptr) return accepted_;
  auto file = std::make_shared<const PolicyFile>(path, readable ? &text : nullptr);
  if (sound) {
    acceptedText_ = std::move(text);
    accepted_ = file;
  }
  return file;
}

// Looks the key up in the current policy file and, when the value passes
// `matches`, hands it to `store`; otherwise `error` says why.
template <typename Out, typename Matches, typename Store>
void PolicyService::Answer(ServiceError* error, const char* scope, const char* key, Out* out, const char* expected,
                           Matches matches, Store store) {
  if (error == nullptr) return;
  if (out == nullptr) {
    SetServiceError(*error, kPolicyBadArgument, "no place for the value");
    return;
  }
  const std::shared_ptr<const PolicyFile> file = CurrentFile();
  const rapidjson::Value* value = file->Find(*error, scope, key);
  if (value == nullptr) return;
  if (!matches(*value)) {
    SetServiceError(*error, kPolicyWrongType, std::string(key) + " is not " + expected);
    return;
  }
  store(*value, *out);
}

// The policy service has no identifier of its own; it answers only ISmartUnknown.
PolicyService::PolicyService() : SmartObject(iid::kSmartUnknown) {}

void PolicyService::GetInt64Value(ServiceError* error, const char* scope, const char* key, int64_t* value, int32_t) {
  Answer(error, scope, key, value, "an integer", IsInt64OrBool,
         [](const rapidjson::Value& v, int64_t& out) { out = Int64OrBool(v); });
}

void PolicyService::GetBoolValue(ServiceError* error, const char* scope, const char* key, bool* value, int32_t) {
  Answer(
      error, scope, key, value, "a boolean", [](const rapidjson::Value& v) { return v.IsBool(); },
      [](const rapidjson::Value& v, bool& out) { out = v.GetBool(); });
}

void PolicyService::GetStringValue(ServiceError* error, const char* scope, const char* key,
                                   NSFRAMEWORK::ISimpleString* value, int32_t) {
  Answer(
      error, scope, key, value, "a string", [](const rapidjson::Value& v) { return v.IsString(); }, StoreText);
}

void PolicyService::GetJsonValue(ServiceError* error, const char* scope, const char* key,
                                 NSFRAMEWORK::ISimpleString* value, int32_t) {
  Answer(
      error, scope, key, value, "JSON", [](const rapidjson::Value&) { return true; },
      [](const rapidjson::Value& v, NSFRAMEWORK::ISimpleString& out) {
        if (v.IsString()) return StoreText(v, out);
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        v.Accept(writer);
        out.AssignBytes(text.GetString(), static_cast<uint32_t>(text.GetSize()));
      });
}

}  // namespace vorn_host
