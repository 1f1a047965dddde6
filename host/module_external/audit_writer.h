#pragma once
// The writer of module.framework.external: submissions are queued and
// returned from at once, and one thread of the service writes them to the
// audit database over one connection, many records to a transaction. The
// queue is bounded: when it stays full for a moment (the disk stalls) a
// record is dropped, counted and logged rather than holding the request.
// A record that cannot be written is counted and logged too. Stop writes
// everything still queued before the thread ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "host/module_external/audit_store.h"

namespace vorn_host {

struct AuditWriterCounters {
  uint64_t queued = 0;   // accepted into the queue
  uint64_t stored = 0;   // committed to the database
  uint64_t failed = 0;   // written but not committed (the database refused)
  uint64_t dropped = 0;  // refused at a full queue
};

class AuditWriter {
 public:
  static constexpr size_t kDefaultCapacity = 10000;
  // How long a submission waits for room in a full queue.
  static constexpr std::chrono::milliseconds kFullQueueWait{50};

  AuditWriter(std::string databasePath, size_t capacity = kDefaultCapacity);
  ~AuditWriter();
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  // Queues the record; false when it was dropped at a full queue.
  bool Submit(PendingAuditRecord record);
  // Returns once every record queued before the call is written or failed.
  void Flush();
  // Writes what is queued and ends the thread; later submissions are dropped.
  void Stop();

  AuditWriterCounters Counters() const;
  const std::string& DatabasePath() const { return databasePath_; }

 private:
  void Run();
  void WriteBatch(AuditStore& store, std::deque<PendingAuditRecord>& batch);

  const std::string databasePath_;
  const size_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<PendingAuditRecord> queue_;
  uint64_t taken_ = 0;    // records the thread took from the queue
  uint64_t written_ = 0;  // of those, written or failed
  bool stopping_ = false;
  bool finished_ = false;  // the thread has ended
  AuditWriterCounters counters_;
  std::thread thread_;
};

}  // namespace vorn_host
