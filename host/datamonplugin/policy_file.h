#pragma once
// The policy file that datamonplugin.ext answers from: a JSON object whose
// members are scopes, each an object of key/value pairs, plus an optional
// "failures" object that names keys to fail with a code and a message:
//
//   {
//     "client_management": { "net_protection.web_upload.enabled": true, ... },
//     "failures": { "net_protection.web_upload.message": { "code": 7, "msg": "no message" } }
//   }

#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "framework/framework_interfaces.h"

namespace vorn_host {

// Codes of the failures the policy file itself produces; a "failures" entry
// answers its own code.
enum PolicyFailure : int32_t {
  kPolicyFileUnreadable = 1,
  kPolicyFileInvalid = 2,
  kPolicyScopeUnknown = 3,
  kPolicyKeyMissing = 4,
  kPolicyWrongType = 5,
  kPolicyBadArgument = 6,
};

class PolicyFile {
 public:
  // Parses the text of the file at `path` (null: it could not be read); a
  // failure is kept and answered by every lookup.
  PolicyFile(const std::string& path, const std::string* text);

  // The value of `key` in `scope`, with `error` set to code 0; or null with
  // `error` telling why.
  const rapidjson::Value* Find(ServiceError& error, const char* scope, const char* key) const;

 private:
  rapidjson::Document document_;
  int32_t loadFailure_ = 0;  // 0, kPolicyFileUnreadable or kPolicyFileInvalid
  std::string loadMessage_;
};

// Fills `error`; the message is cut to fit and always terminated.
void SetServiceError(ServiceError& error, int32_t code, const std::string& message);

}  // namespace vorn_host
