// The shared object "datamonplugin.ext" of the policy tests.

#include "tests/policy/policy_service_double.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#define POLICY_DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {

PolicyServiceDoubleState& TheState() {
  static PolicyServiceDoubleState state;
  return state;
}

// Finds the answer of `kind` for the key, or fills in the failure.
const PolicyAnswer* Answer(ServiceError* error, const char* key, PolicyAnswer::Kind kind) {
  const auto& answers = TheState().answers;
  const auto found = answers.find(key);
  PolicyAnswer failure;
  if (found == answers.end()) {
    failure = PolicyAnswer::Failure(kDoubleUnknownKey, std::string("no such key: ") + key);
  } else if (found->second.kind == kind) {
    error->code = 0;
    return &found->second;
  } else {
    failure = found->second.kind == PolicyAnswer::Kind::kFailure
                  ? found->second
                  : PolicyAnswer::Failure(kDoubleWrongKind, kDoubleWrongKindMsg);
  }
  error->code = failure.code;
  const size_t length = std::min(failure.text.size(), sizeof error->msg);
  std::memcpy(error->msg, failure.text.data(), length);
  if (length < sizeof error->msg) error->msg[length] = '\0';
  return nullptr;
}

class PolicyServiceDouble final : public IPolicyService {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t QueryInterface(const GUID*, void**) override { return kResultNoInterface; }

  void GetInt64Value(ServiceError* error, const char* scope, const char* key, int64_t* value,
                     int32_t reserved) override {
    Record("GetInt64Value", scope, key, reserved);
    const PolicyAnswer* answer = Answer(error, key, PolicyAnswer::Kind::kInt64);
    *value = answer ? answer->int64Value : 987654321;
  }
  void GetBoolValue(ServiceError* error, const char* scope, const char* key, bool* value, int32_t reserved) override {
    Record("GetBoolValue", scope, key, reserved);
    const PolicyAnswer* answer = Answer(error, key, PolicyAnswer::Kind::kBool);
    *value = answer ? answer->boolValue : true;
  }
  void Reserved5() override {}
  void GetStringValue(ServiceError* error, const char* scope, const char* key, NSFRAMEWORK::ISimpleString* value,
                      int32_t reserved) override {
    Record("GetStringValue", scope, key, reserved);
    AssignText(Answer(error, key, PolicyAnswer::Kind::kText), value);
  }
  void GetJsonValue(ServiceError* error, const char* scope, const char* key, NSFRAMEWORK::ISimpleString* value,
                    int32_t reserved) override {
    Record("GetJsonValue", scope, key, reserved);
    AssignText(Answer(error, key, PolicyAnswer::Kind::kText), value);
  }

 private:
  // Overlapping refreshes call in from several threads.
  static void Record(const char* operation, const char* scope, const char* key, int32_t reserved) {
    static std::mutex callsLock;
    std::lock_guard guard(callsLock);
    TheState().calls.push_back({operation, scope, key, reserved});
  }
  static void AssignText(const PolicyAnswer* answer, NSFRAMEWORK::ISimpleString* value) {
    if (answer == nullptr) {
      value->AssignText("junk");
      return;
    }
    value->AssignBytes(answer->text.data(), static_cast<uint32_t>(answer->text.size()));
  }
};

}  // namespace

POLICY_DOUBLE_API IPolicyService* GetServiceInterface() {
  static PolicyServiceDouble service;
  return TheState().serviceAvailable ? &service : nullptr;
}

POLICY_DOUBLE_API PolicyServiceDoubleState* PolicyServiceDouble() { return &TheState(); }
