#pragma once
// The engine's view of the dispatch database while a host runs: each
// judging thread keeps a connection of its own, and before each query looks
// at the file (its inode and size), so that a database replaced, truncated
// or removed is noticed at the next query and opened afresh. The file is
// never created here. What cannot be answered is a fault: the answer is -1,
// which the module takes as a refusal, and the fault is named, so that the
// host can give it as the rule. Each change of the database's state is one
// line on standard error for the whole process, however many threads see it.

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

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
  timespec modified{};  // a change in place is read afresh too, without a line
};

// What the process has said about the database, shared by every thread's watch.
class DispatchNotices {
 public:
  explicit DispatchNotices(std::ostream& out) : out_(out) {}
  // The state the database was found in; a line when it is not the one last said.
  void Found(const std::string& path, DispatchFault fault, const std::string& detail);
  // A thread's connection was to another file, or a longer one, than `now`:
  // a line unless another thread said so already.
  void Reopened(const std::string& path, const DispatchFileIdentity& now);

 private:
  std::ostream& out_;
  std::mutex lock_;
  DispatchFault said_ = DispatchFault::kNone;
  std::optional<DispatchFileIdentity> known_;
};

class DispatchWatch {
 public:
  DispatchWatch(std::string path, std::chrono::milliseconds busyWait, DispatchNotices& notices)
      : path_(std::move(path)), busyWait_(busyWait), notices_(notices) {}

  // The engine's answer (DispatchStore::SendCount); -1 with `fault` set when
  // the database could not answer.
  int32_t SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength, const char* tail,
                    uint32_t tailLength, DispatchFault& fault);

 private:
  // Opens the database when no connection is kept; false with `fault` set.
  bool Connect(DispatchFault& fault);
  int32_t Failed(DispatchFault fault, const std::string& detail, DispatchFault& answered);

  const std::string path_;
  const std::chrono::milliseconds busyWait_;
  DispatchNotices& notices_;
  std::optional<DispatchStore> store_;
  DispatchFileIdentity connected_;  // the file the kept connection was opened on, as last seen
};

}  // namespace vorn_host
