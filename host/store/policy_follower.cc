#include "host/store/policy_follower.h"

#include <iostream>

#include "host/common/text_file.h"
#include "host/datamonplugin/policy_check.h"

namespace vorn_host {

bool PushPolicy(PGconn* connection, const std::string& text, int64_t& version, std::string& error) {
  const PgResult result =
      ExecPostgres(connection, "INSERT INTO vorn_policies (document) VALUES ($1) RETURNING version;", {text}, error);
  if (result == nullptr) return false;
  version = std::stoll(PgText(result.get(), 0, 0));
  return true;
}

bool TakeNewestPolicy(PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake,
                      const std::string& policyPath, PolicyTaken& taken, std::string& error) {
  const PgResult result =
      ExecPostgresBy(connection, "SELECT version, document FROM vorn_policies ORDER BY version DESC LIMIT 1;", {},
                     deadline, wake, error);
  if (result == nullptr) return false;
  if (PQntuples(result.get()) == 0) return true;  // none pushed yet: the file stays as it is
  const int64_t version = std::stoll(PgText(result.get(), 0, 0));
  const std::string text = PgText(result.get(), 0, 1);
  if (version == taken.version) return true;
  const std::string name = "policy version " + std::to_string(version);
  if (const std::optional<PolicyProblem> problem = CheckPolicyText(text, name)) {
    const std::string refusal = problem->Describe();
    if (refusal != taken.refusal)
      std::cerr << "vorn-host: " << name << " refused, " << policyPath << " keeps the last good policy"
                << (taken.version > 0 ? " (version " + std::to_string(taken.version) + ")" : std::string()) << ": "
                << refusal << std::endl;
    taken.refusal = refusal;
    return true;
  }
  std::string current;
  if (!ReadTextFile(policyPath, current) || current != text) {
    if (!ReplaceFile(policyPath, text, error)) return false;
    std::cerr << "vorn-host: " << name << " taken into " << policyPath << std::endl;
  }
  taken = {version, ""};
  return true;
}

PolicyFollower::PolicyFollower(const std::string& dsn, std::string policyPath, PolicyTaken start)
    : policyPath_(std::move(policyPath)),
      taken_(std::move(start)),
      follower_(
          dsn, "vorn_policy", "policy",
          [this](PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake, std::string& error) {
            PolicyTaken taken = Taken();
            const bool read = TakeNewestPolicy(connection, deadline, wake, policyPath_, taken, error);
            std::lock_guard guard(lock_);
            taken_ = std::move(taken);
            return read;
          }) {}

PolicyTaken PolicyFollower::Taken() const {
  std::lock_guard guard(lock_);
  return taken_;
}

}  // namespace vorn_host
