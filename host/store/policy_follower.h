#pragma once
// The policy of a fleet, in PostgreSQL: `vorn-host policy push` stores each
// checked document as a new version of vorn_policies; every node follows
// the newest one into its own policy file ([policy] file), which its
// policy watcher and policy service go on reading as on a single node, so
// that a pushed policy reaches every worker's module and the ISTag (derived
// from the file's bytes) is alike on every node. A version that fails this
// node's check is not taken: the file keeps the last good policy, and the
// log says why. While the database is unreachable the file keeps what it has.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/store/pg_follower.h"

namespace vorn_host {

// Stores `text` as the newest version; `version` is its number.
bool PushPolicy(PGconn* connection, const std::string& text, int64_t& version, std::string& error);

struct PolicyTaken {
  int64_t version = 0;  // the version in the file, 0 before any
  std::string refusal;  // why the newest version was not taken, if it was not
};

// Reads the newest version and, when it passes the check and differs from
// the file, writes it into `policyPath`; `taken` follows. False with `error`
// set only when the database could not be read or the file not written.
bool TakeNewestPolicy(PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake,
                      const std::string& policyPath, PolicyTaken& taken, std::string& error);

class PolicyFollower {
 public:
  PolicyFollower(const std::string& dsn, std::string policyPath, PolicyTaken start);

  PolicyTaken Taken() const;
  PgFollowerStatus Status() const { return follower_.Status(); }

 private:
  const std::string policyPath_;
  mutable std::mutex lock_;
  PolicyTaken taken_;
  PgFollower follower_;  // last: started once the rest exists
};

}  // namespace vorn_host
