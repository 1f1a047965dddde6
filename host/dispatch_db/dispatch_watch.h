#pragma once
// The engine's view of the dispatch database while a host runs: a pool of
// connections shared by the judging threads, and before each query a look
// at the file (its inode, size and modification time), so that a database
// replaced, truncated, changed in place or removed is noticed at the next
// query and opened afresh. The file is never created here.
//
// SQLite finds a database's write-ahead log by its name: a connection to a
// file put in place of another would read the old file's log while any
// connection to the old file is open. So once the file is another, the idle
// connections are closed at once and a new one is opened only when the
// queries still running on old ones have ended.
//
// What cannot be answered is a fault: the answer is -1, which the module
// takes as a refusal, and the fault is named, so that the host can give it
// as the rule. Each change of the database's state is one line, however
// many threads see it.

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/dispatch_db/dispatch_store.h"

namespace vorn_host {

// Values of the engine's fault observer (observer_hooks.h).
enum class DispatchFault : int32_t {
  kNone = 0,
  kMissing = 1,     // no file: removed, or never made by `vorn-host init`
  kUnreadable = 2,  // not a dispatch database: corrupt, truncated, not SQLite
  kBusy = 3,        // locked by another process beyond the wait
};

// The file as last looked at.
struct DispatchFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

class DispatchWatch {
 public:
  DispatchWatch(std::string path, std::chrono::milliseconds busyWait, std::ostream& out)
      : path_(std::move(path)), busyWait_(busyWait), out_(out) {}

  // The engine's answer (DispatchStore::SendCount); -1 with `fault` set when
  // the database could not answer. Any thread.
  int32_t SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength, const char* tail,
                    uint32_t tailLength, DispatchFault& fault);

 private:
  struct Connection {
    DispatchStore store;
    uint64_t generation = 0;
  };

  // A connection to the file as it is now; null with `fault` set.
  std::unique_ptr<Connection> Take(DispatchFault& fault);
  // Back to the pool, unless it is of an older file or `broken`.
  void Give(std::unique_ptr<Connection> connection, bool broken);
  // Under the lock: a new generation when the file is not the one the
  // connections were opened on, with a line when it was replaced or truncated.
  void Look(const DispatchFileIdentity& now);
  // Under the lock: the state the database was found in, said when it changed.
  void Found(DispatchFault fault, const std::string& detail);
  int32_t Failed(DispatchFault fault, const std::string& detail, DispatchFault& answered);

  const std::string path_;
  const std::chrono::milliseconds busyWait_;
  std::ostream& out_;
  std::mutex lock_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  uint64_t generation_ = 0;
  size_t busyOld_ = 0;                         // connections of older generations still running a query
  size_t busy_ = 0;                            // connections running a query
  std::optional<DispatchFileIdentity> known_;  // the file of the current generation
  DispatchFault said_ = DispatchFault::kNone;
};

}  // namespace vorn_host
