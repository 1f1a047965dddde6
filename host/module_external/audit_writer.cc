#include "host/module_external/audit_writer.h"

#include <iostream>

namespace vorn_host {
namespace {

// Records per transaction at most, so that a long queue still commits often.
constexpr size_t kBatchRecords = 512;
// After the first dropped record, one line per this many.
constexpr uint64_t kDropsPerLine = 1000;

}  // namespace

AuditWriter::AuditWriter(std::string databasePath, size_t capacity)
    : databasePath_(std::move(databasePath)), capacity_(capacity), thread_(&AuditWriter::Run, this) {}

AuditWriter::~AuditWriter() { Stop(); }

bool AuditWriter::Submit(PendingAuditRecord record) {
  std::unique_lock guard(lock_);
  const bool room = changed_.wait_for(guard, kFullQueueWait, [this] { return stopping_ || queue_.size() < capacity_; });
  if (!room || stopping_) {
    const uint64_t dropped = ++counters_.dropped;
    guard.unlock();
    if (dropped % kDropsPerLine == 1)
      std::cerr << "vorn-host: audit record dropped, the queue to " << databasePath_ << " is full (" << dropped
                << " dropped so far)" << std::endl;
    return false;
  }
  queue_.push_back(std::move(record));
  ++counters_.queued;
  guard.unlock();
  changed_.notify_all();
  return true;
}

void AuditWriter::Flush() {
  std::unique_lock guard(lock_);
  const uint64_t target = taken_ + queue_.size();
  changed_.wait(guard, [&] { return written_ >= target || finished_; });
}

void AuditWriter::Stop() {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

AuditWriterCounters AuditWriter::Counters() const {
  std::lock_guard guard(lock_);
  return counters_;
}

void AuditWriter::Run() {
  AuditStore store;
  std::deque<PendingAuditRecord> batch;
  for (;;) {
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {  // stopping, and everything is written
        finished_ = true;
        guard.unlock();
        changed_.notify_all();
        return;
      }
      while (!queue_.empty() && batch.size() < kBatchRecords) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      taken_ += batch.size();
    }
    changed_.notify_all();  // room in the queue
    WriteBatch(store, batch);
  }
}

// A failure is reported, and the batch freed, before it is counted, so that
// whoever Flush lets go finds its line already written and every record it
// submitted gone from the heap.
void AuditWriter::WriteBatch(AuditStore& store, std::deque<PendingAuditRecord>& batch) {
  std::string error;
  const bool written = (store.IsOpen() || store.Open(databasePath_, error)) && store.AppendAll(batch, error);
  const size_t records = batch.size();
  if (!written) {
    std::cerr << "vorn-host: " << records << " audit records not stored in " << databasePath_ << ": " << error
              << std::endl;
    store.Close();  // opened afresh for the next batch
  }
  batch.clear();
  {
    std::lock_guard guard(lock_);
    (written ? counters_.stored : counters_.failed) += records;
    written_ += records;
  }
  changed_.notify_all();
}

}  // namespace vorn_host
