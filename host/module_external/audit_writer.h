#pragma once
// The writer of module.framework.external, by group commit: a submission
// joins the batch being gathered and waits until the transaction that holds
// it is committed, so that a record is stored before the answer it records
// goes out. One thread of the service writes over one connection, a batch
// of up to 512 records at a time; whatever arrives during a commit is the
// next batch.
//
// A submitter may instead take the record's ticket and be called back once
// it is stored (WhenStored), so that its thread goes on with other work
// while the answer waits for the commit.
//
// A submission never waits longer than the settings' wait: when the store
// is slow, unwritable or full, the record stays in memory (bounded by the
// capacity) and is retried until it is stored, the answer goes out, and one
// line says that answers no longer wait for their records (another once
// every record is stored again). While a failure lasts, submissions return
// at once. A submission to a full memory waits a moment for room, then is
// dropped, counted and logged. Stop writes everything held before the
// thread ends; what cannot be written then is counted as failed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/module_external/audit_store.h"

namespace vorn_host {

struct AuditWriterCounters {
  uint64_t queued = 0;   // accepted
  uint64_t stored = 0;   // committed to the database
  uint64_t failed = 0;   // given up when the writer stopped (the database refused)
  uint64_t dropped = 0;  // refused at a full memory
  uint64_t late = 0;     // returned from before their record was committed
  uint64_t held = 0;     // accepted and not committed yet, now
};

struct AuditWriterSettings {
  static constexpr size_t kDefaultCapacity = 10000;
  size_t capacity = kDefaultCapacity;   // records held in memory at most
  std::chrono::milliseconds wait{100};  // how long a submission waits for its commit (0: not at all)
  AuditDurability durability = AuditDurability::kProcessCrash;
  std::string vfs;  // the SQLite VFS the store is opened with; empty: the default one
};

// framework.ini [audit] wait_ms (100) and durability (`full`, else normal).
AuditWriterSettings AuditWriterSettingsOf(const std::string& root);

enum class AuditSubmitResult {
  kStored,   // committed before the call returned
  kHeld,     // in memory, not committed yet: the wait ran out or the store fails
  kDropped,  // not accepted: the memory is full or the writer stopped
};

class AuditWriter {
 public:
  // How long a submission waits for room in a full memory.
  static constexpr std::chrono::milliseconds kFullQueueWait{50};
  // How long after a failed write the writer tries again.
  static constexpr std::chrono::milliseconds kRetryInterval{200};

  explicit AuditWriter(std::string databasePath, AuditWriterSettings settings = {});
  ~AuditWriter();
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  AuditSubmitResult Submit(PendingAuditRecord record);
  // Accepts the record without waiting for its commit: its ticket, 0 when
  // it was dropped.
  uint64_t Enqueue(PendingAuditRecord record);
  // Calls `done(true)` once the record of `ticket` is stored, or
  // `done(false)` when the settings' wait passes first or the store fails
  // (an answer that goes before its record, counted and said as such): on
  // the writer's thread, or at once when that is settled already.
  void WhenStored(uint64_t ticket, std::function<void(bool stored)> done);
  // Returns once every record accepted before the call is stored or was
  // tried at least once.
  void Flush();
  // Writes what is held and ends the thread; later submissions are dropped.
  void Stop();

  AuditWriterCounters Counters() const;
  const std::string& DatabasePath() const { return databasePath_; }

 private:
  void Run();
  // Stores the batch; false with `error` set when the database refused it.
  bool WriteBatch(AuditStore& store, const std::deque<KeyedAuditRecord>& batch, std::string& error);
  // After an attempt at `records` records: counts it, says when answers
  // stop or start again to wait for their records. Under the lock.
  void Settle(size_t records, bool written, const std::string& error);
  void NoteLateAnswer();
  // Under the lock: the ticket of the accepted record, 0 when dropped.
  uint64_t Accept(std::unique_lock<std::mutex>& guard, PendingAuditRecord record);
  bool Stored(uint64_t ticket) const { return position_ >= ticket && !givenUp_; }
  // Under the lock: the waiters settled now (stored, out of time, failed or
  // finished), moved to `due` to be called without the lock.
  using Callbacks = std::vector<std::pair<std::function<void(bool)>, bool>>;
  void SettleWaiters(Callbacks& due);
  static void Call(Callbacks& due);

  const std::string databasePath_;
  const AuditWriterSettings settings_;
  const std::string submissionPrefix_;  // unique to this writer
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<KeyedAuditRecord> queue_;
  struct Waiter {
    uint64_t ticket;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool)> done;
  };
  std::vector<Waiter> waiters_;
  // Records are committed in the order accepted: the n-th accepted is
  // stored once `position_` (committed or given up) reaches n.
  uint64_t accepted_ = 0;
  uint64_t position_ = 0;
  uint64_t attempted_ = 0;  // records tried at least once
  size_t inFlight_ = 0;     // records in the batch being written
  bool failing_ = false;    // the last attempt failed
  bool lateSaid_ = false;   // the line that answers no longer wait was written
  bool givenUp_ = false;    // a record was given up: later positions say nothing
  std::string lastError_;
  bool stopping_ = false;
  bool finished_ = false;  // the thread has ended
  AuditWriterCounters counters_;
  std::thread thread_;
};

}  // namespace vorn_host
