#pragma once
// Follows the policy file while the host runs: each check compares the
// file's modification time, size and identity with those of the last check
// and, when they changed, reads the file, checks it (policy_check.h) and
// delivers its text, so that the module's later decisions follow the edited
// policy. A file that is missing, unreadable or fails the check is refused
// and not delivered: the module keeps the last policy delivered. Checks are
// made by the owner (between replayed requests, from a server's timer); one
// caller at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/datamonplugin/policy_check.h"

namespace vorn_host {

enum class PolicyChange {
  kNone,
  kDelivered,    // a changed (or first seen) file delivered
  kRedelivered,  // CheckAgain delivered the file it had delivered last, unchanged
  kRefused,
};

class PolicyWatcher {
 public:
  using Delivery = std::function<void(const std::string& policyText)>;

  PolicyWatcher(std::string path, Delivery deliver);

  // Looks at the file; the first check counts as a change whether or not
  // the file exists.
  PolicyChange CheckNow();
  // The same, as if the file had changed; kRedelivered when it had not.
  PolicyChange CheckAgain();

  const std::string& Path() const { return path_; }
  // How many policies were delivered so far: the generation in force.
  uint64_t Generation() const { return generation_; }
  // Why the last refused file was refused.
  const std::optional<PolicyProblem>& LastRefusal() const { return refusal_; }

 private:
  struct Stamp {
    bool exists = false;
    int64_t modifiedNanoseconds = 0;
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const Stamp&) const = default;
  };
  Stamp Current() const;

  std::string path_;
  Delivery deliver_;
  std::optional<Stamp> last_;
  uint64_t generation_ = 0;
  std::optional<PolicyProblem> refusal_;
};

// One console line (console_format.h) on `out` for a delivered or refused policy file;
// nothing for kNone.
void ReportPolicyChange(const PolicyWatcher& watcher, PolicyChange change, std::ostream& out);

}  // namespace vorn_host
