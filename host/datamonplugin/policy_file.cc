#include "host/datamonplugin/policy_file.h"

#include <algorithm>
#include <cstring>

#include <rapidjson/error/en.h>

namespace vorn_host {
namespace {

constexpr char kFailuresMember[] = "failures";

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

// The "failures" entry of `key`: its code (-1 when it gives none) and message.
bool ConfiguredFailure(const rapidjson::Value& document, const char* key, ServiceError& error) {
  const rapidjson::Value* failures = Member(document, kFailuresMember);
  const rapidjson::Value* failure = failures != nullptr ? Member(*failures, key) : nullptr;
  if (failure == nullptr) return false;
  const rapidjson::Value* code = Member(*failure, "code");
  const rapidjson::Value* msg = Member(*failure, "msg");
  SetServiceError(error, code != nullptr && code->IsInt() ? code->GetInt() : -1,
                  msg != nullptr && msg->IsString() ? msg->GetString() : "");
  return true;
}

}  // namespace

void SetServiceError(ServiceError& error, int32_t code, const std::string& message) {
  error.code = code;
  const size_t length = std::min(message.size(), sizeof(error.msg) - 1);
  std::memcpy(error.msg, message.data(), length);
  error.msg[length] = '\0';
}

PolicyFile::PolicyFile(const std::string& path, const std::string* text) {
  if (text == nullptr) {
    loadFailure_ = kPolicyFileUnreadable;
    loadMessage_ = "cannot read policy file " + path;
    return;
  }
  document_.Parse(text->data(), text->size());
  if (document_.HasParseError()) {
    loadFailure_ = kPolicyFileInvalid;
    loadMessage_ = "policy file " + path + " is not JSON: " + rapidjson::GetParseError_En(document_.GetParseError()) +
                   " at byte " + std::to_string(document_.GetErrorOffset());
  } else if (!document_.IsObject()) {
    loadFailure_ = kPolicyFileInvalid;
    loadMessage_ = "policy file " + path + " is not a JSON object";
  }
}

const rapidjson::Value* PolicyFile::Find(ServiceError& error, const char* scope, const char* key) const {
  if (loadFailure_ != 0) {
    SetServiceError(error, loadFailure_, loadMessage_);
    return nullptr;
  }
  if (scope == nullptr || key == nullptr) {
    SetServiceError(error, kPolicyBadArgument, "no scope or no key");
    return nullptr;
  }
  if (ConfiguredFailure(document_, key, error)) return nullptr;
  const rapidjson::Value* scopeObject = Member(document_, scope);
  if (scopeObject == nullptr || !scopeObject->IsObject() || std::strcmp(scope, kFailuresMember) == 0) {
    SetServiceError(error, kPolicyScopeUnknown, std::string("no scope ") + scope + " in the policy file");
    return nullptr;
  }
  const rapidjson::Value* value = Member(*scopeObject, key);
  if (value == nullptr) {
    SetServiceError(error, kPolicyKeyMissing, std::string(key) + " is not set in scope " + scope);
    return nullptr;
  }
  SetServiceError(error, 0, "");
  return value;
}

}  // namespace vorn_host
