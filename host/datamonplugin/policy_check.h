#pragma once
// Whether a policy file may be given to the module. A file the module would
// read as something else than the administrator meant (not JSON, no scope
// client_management, a key of the wrong kind, a misspelt key of the
// web-upload settings) is refused as a whole: the module reads a setting it
// cannot get as its default, and the master switch's default turns control
// off, so such a file must never reach it. The refusal names the file, the
// line and column, the key and what was expected.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vorn_host {

inline constexpr char kPolicyScope[] = "client_management";

// What a policy key holds.
enum class PolicyKind { kBoolean, kMebibytes, kPermit, kWhiteList, kText };

struct PolicyKeyInfo {
  const char* key;
  PolicyKind kind;
  const char* defaultValue;  // as the module's default reads in JSON
};

// The web-upload keys the module reads, in its order, with their defaults.
const std::vector<PolicyKeyInfo>& PolicyKeys();

// Why a policy was refused. `line` and `column` count from 1; 0 when the
// problem has no place in the text (the file cannot be read).
struct PolicyProblem {
  std::string file;
  size_t line = 0;
  size_t column = 0;
  std::string key;  // empty when no key is concerned
  std::string what;

  // "FILE:LINE:COLUMN: KEY: WHAT", the parts that are known.
  std::string Describe() const;
};

// One key of an accepted policy: its value as compact JSON, or its default.
struct EffectiveSetting {
  const PolicyKeyInfo* info;
  std::string value;
  bool defaulted;
};

// Checks the policy text (`file` names it in a problem); nullopt when it is
// accepted, with `effective` (when given) filled with every key the module
// reads.
std::optional<PolicyProblem> CheckPolicyText(const std::string& text, const std::string& file,
                                             std::vector<EffectiveSetting>* effective = nullptr);
// The same for a file, which is read first.
std::optional<PolicyProblem> CheckPolicyFile(const std::string& path,
                                             std::vector<EffectiveSetting>* effective = nullptr);

}  // namespace vorn_host
