#include "host/datamonplugin/policy_service.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/common/framework_root.h"
#include "host/datamonplugin/policy_file.h"

namespace vorn_host {
namespace {

// Looks the key up in the current policy file and, when the value passes
// `matches`, hands it to `store`; otherwise `error` says why.
template <typename Out, typename Matches, typename Store>
void Answer(ServiceError* error, const char* scope, const char* key, Out* out, const char* expected, Matches matches,
            Store store) {
  if (error == nullptr) return;
  if (out == nullptr) {
    SetServiceError(*error, kPolicyBadArgument, "no place for the value");
    return;
  }
  const PolicyFile file(LoadFrameworkSettings(CurrentRoot()).policyFile);
  const rapidjson::Value* value = file.Find(*error, scope, key);
  if (value == nullptr) return;
  if (!matches(*value)) {
    SetServiceError(*error, kPolicyWrongType, std::string(key) + " is not " + expected);
    return;
  }
  store(*value, *out);
}

void StoreText(const rapidjson::Value& value, NSFRAMEWORK::ISimpleString& out) {
  out.AssignBytes(value.GetString(), value.GetStringLength());
}

}  // namespace

// The policy service has no identifier of its own; it answers only ISmartUnknown.
PolicyService::PolicyService() : SmartObject(iid::kSmartUnknown) {}

void PolicyService::GetInt64Value(ServiceError* error, const char* scope, const char* key, int64_t* value, int32_t) {
  Answer(
      error, scope, key, value, "an integer", [](const rapidjson::Value& v) { return v.IsInt64(); },
      [](const rapidjson::Value& v, int64_t& out) { out = v.GetInt64(); });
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
