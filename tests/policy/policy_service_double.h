#pragma once
// A stand-in for the host module "datamonplugin.ext": its GetServiceInterface
// hands out one IPolicyService whose answer per key a test sets through the
// state that PolicyServiceDouble() returns. The test loads the double with
// LoadPolicyServiceDouble so that it counts as loaded in the process. The
// answers are read, never written, by the double: a test changes them only
// while no refresh runs.

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/framework_interfaces.h"

// What the double answers for one key.
struct PolicyAnswer {
  enum class Kind { kBool, kInt64, kText, kFailure };
  Kind kind = Kind::kFailure;
  bool boolValue = false;
  int64_t int64Value = 0;
  std::string text;  // kText: the value (NULs allowed, for GetStringValue and GetJsonValue); kFailure: msg
  int32_t code = 0;  // kFailure

  static PolicyAnswer Bool(bool value) { return {Kind::kBool, value, 0, {}, 0}; }
  static PolicyAnswer Int64(int64_t value) { return {Kind::kInt64, false, value, {}, 0}; }
  static PolicyAnswer Text(std::string value) { return {Kind::kText, false, 0, std::move(value), 0}; }
  static PolicyAnswer Failure(int32_t code, std::string msg) {
    return {Kind::kFailure, false, 0, std::move(msg), code};
  }
};

// Failure codes of the double itself.
inline constexpr int32_t kDoubleUnknownKey = 2;
inline constexpr int32_t kDoubleWrongKind = 3;
inline constexpr char kDoubleWrongKindMsg[] = "value of another kind";

// One call the module made.
struct PolicyCall {
  std::string operation;  // "GetBoolValue", "GetInt64Value", "GetStringValue", "GetJsonValue"
  std::string scope;
  std::string key;
  int32_t reserved;
};

struct PolicyServiceDoubleState {
  // An unknown key fails with kDoubleUnknownKey, an answer of another kind
  // than the operation with kDoubleWrongKind. A failing call also writes a
  // junk value, which the module must not use. A msg of 1024 bytes or more
  // fills the record without a terminating NUL.
  std::map<std::string, PolicyAnswer> answers;
  bool serviceAvailable = true;  // false: GetServiceInterface returns null
  std::vector<PolicyCall> calls;
};

using PolicyServiceDoubleFn = PolicyServiceDoubleState* (*)();

// Loads the double at `path` into the process; null when it cannot be loaded.
inline PolicyServiceDoubleState* LoadPolicyServiceDouble(const char* path) {
  void* host = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (host == nullptr) return nullptr;
  const auto state = reinterpret_cast<PolicyServiceDoubleFn>(dlsym(host, "PolicyServiceDouble"));
  return state ? state() : nullptr;
}
