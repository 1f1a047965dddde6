#pragma once
// The approvals a serving node answers the dispatch engine's queries from
// when the store is PostgreSQL: a copy of vorn_approvals in memory, read
// whole at start and after every change notification or reconnect by a
// follower thread. A query never waits on the network: it reads the copy.
// Until the first read there is no copy and every query is answered -1
// (the database cannot answer); while the database is unreachable the last
// copy goes on answering, so a file it does not hold is refused.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/store/pg_follower.h"

namespace vorn_host {

struct ApprovalCacheStatus {
  PgFollowerStatus follower;
  bool loaded = false;        // a copy was read
  uint64_t fingerprints = 0;  // in the copy
};

class ApprovalCache {
 public:
  explicit ApprovalCache(const std::string& dsn);

  // The engine's answer, as DispatchStore::SendCount gives it.
  int32_t SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength, const char* tail,
                    uint32_t tailLength) const;
  ApprovalCacheStatus Status() const;
  // Waits at most `limit` for the first copy (at start, never on a query);
  // whether there is one.
  bool WaitLoaded(std::chrono::milliseconds limit) const;

 private:
  struct Approval {
    std::string middle;
    std::string tail;
    int64_t sendCount;
  };
  using Copy = std::unordered_map<std::string, std::vector<Approval>>;  // by head digest

  bool Reload(PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake, std::string& error);

  mutable std::mutex lock_;
  mutable std::condition_variable loaded_;
  std::shared_ptr<const Copy> copy_;
  uint64_t fingerprints_ = 0;
  // Last: its thread starts once the copy can take what it reads, and ends
  // before the copy goes.
  PgFollower follower_;
};

}  // namespace vorn_host
