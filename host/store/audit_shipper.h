#pragma once
// Ships a node's audit records from its local store to the fleet's shared
// table vorn_audit. The local SQLite store (the audit writer's database)
// stays the durable record and is the spool: the shipper reads what is
// there after the last record shipped, in order, inserts it in group
// commits (many rows to a statement), and only then moves its mark,
// which it keeps in the same database. A record is named in the shared
// table by the node, the spool (a random name the spool is given when the
// shipper first opens it) and its number there, and the insert skips a
// name already present, so that a batch shipped again after a crash or a
// lost answer is never doubled. While the database is unreachable the
// records wait in the spool, and the log and the counters say so.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "host/store/pg_connection.h"
#include "host/store/wake_signal.h"

namespace vorn_host {

class AuditStore;
struct SpoolMark;

struct AuditShippingCounters {
  uint64_t shipped = 0;     // rows the shared table took
  uint64_t duplicates = 0;  // rows it held already (a batch shipped again)
  uint64_t failures = 0;    // batches not shipped (the database unreachable or refusing)
  int64_t shippedUpTo = 0;  // the spool's last record shipped
  bool connected = false;
};

class AuditShipper {
 public:
  static constexpr std::chrono::milliseconds kPollEvery{100};
  static constexpr std::chrono::milliseconds kMaxRetryPause{2000};
  static constexpr int64_t kBatchRecords = 500;

  AuditShipper(std::string spoolPath, std::string dsn, std::string node);
  ~AuditShipper();
  AuditShipper(const AuditShipper&) = delete;
  AuditShipper& operator=(const AuditShipper&) = delete;

  // Ships what the spool holds (while the database answers, within a
  // deadline per batch) and ends the thread; the rest waits in the spool.
  void Stop();
  AuditShippingCounters Counters() const;

 private:
  void Run();
  // One batch, given up when `wake` is readable: 1 shipped, 0 nothing to
  // ship, -1 failed.
  int ShipBatch(AuditStore& spool, SpoolMark& mark, int wake);
  void Failed(const std::string& error);

  const std::string spoolPath_;
  const std::string dsn_;
  const std::string node_;
  PgConnection connection_;  // the shipper thread's only
  WakeSignal wake_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex lock_;
  AuditShippingCounters counters_;
  std::string lastError_;
  std::thread thread_;
};

}  // namespace vorn_host
