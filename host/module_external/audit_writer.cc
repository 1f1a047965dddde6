#include "host/module_external/audit_writer.h"

#include <cstdio>
#include <iostream>
#include <random>

#include "host/common/framework_root.h"

namespace vorn_host {
namespace {

// Records per transaction at most, so that a long queue still commits often.
constexpr size_t kBatchRecords = 512;
// After the first dropped record, one line per this many.
constexpr uint64_t kDropsPerLine = 1000;
// The longest wait [audit] wait_ms may set.
constexpr std::chrono::milliseconds kMaxWait{10000};

// Random, so that writers of the same database, in this process or another,
// never name two submissions alike.
std::string SubmissionPrefix() {
  std::random_device random;
  char text[32];
  std::snprintf(text, sizeof text, "%08x%08x-", random(), random());
  return text;
}

}  // namespace

AuditWriterSettings AuditWriterSettingsOf(const std::string& root) {
  AuditWriterSettings settings;
  settings.wait = FrameworkMillisecondsSetting(root, "audit", "wait_ms", settings.wait, kMaxWait);
  if (FrameworkSetting(root, "audit", "durability", "normal") == "full")
    settings.durability = AuditDurability::kPowerLoss;
  return settings;
}

AuditWriter::AuditWriter(std::string databasePath, AuditWriterSettings settings)
    : databasePath_(std::move(databasePath)),
      settings_(std::move(settings)),
      submissionPrefix_(SubmissionPrefix()),
      thread_(&AuditWriter::Run, this) {}

AuditWriter::~AuditWriter() { Stop(); }

uint64_t AuditWriter::Accept(std::unique_lock<std::mutex>& guard, PendingAuditRecord record) {
  const bool room = changed_.wait_for(guard, kFullQueueWait,
                                      [this] { return stopping_ || queue_.size() + inFlight_ < settings_.capacity; });
  if (!room || stopping_) {
    const uint64_t dropped = ++counters_.dropped;
    if (dropped % kDropsPerLine == 1)
      std::cerr << "vorn-host: audit record dropped, the queue to " << databasePath_ << " is full (" << dropped
                << " dropped so far)" << std::endl;
    return 0;
  }
  // Counted only once queued: an allocation that fails here leaves the
  // order of tickets and commits as it was.
  queue_.push_back({submissionPrefix_ + std::to_string(accepted_ + 1), std::move(record)});
  const uint64_t ticket = ++accepted_;
  ++counters_.queued;
  changed_.notify_all();
  return ticket;
}

AuditSubmitResult AuditWriter::Submit(PendingAuditRecord record) {
  std::unique_lock guard(lock_);
  const uint64_t ticket = Accept(guard, std::move(record));
  if (ticket == 0) return AuditSubmitResult::kDropped;
  if (!failing_ && settings_.wait.count() > 0)
    changed_.wait_for(guard, settings_.wait, [&] { return Stored(ticket) || failing_ || finished_; });
  if (Stored(ticket)) return AuditSubmitResult::kStored;
  NoteLateAnswer();
  return AuditSubmitResult::kHeld;
}

uint64_t AuditWriter::Enqueue(PendingAuditRecord record) {
  std::unique_lock guard(lock_);
  return Accept(guard, std::move(record));
}

void AuditWriter::WhenStored(uint64_t ticket, std::function<void(bool)> done) {
  std::unique_lock guard(lock_);
  if (!Stored(ticket) && !failing_ && !finished_ && settings_.wait.count() > 0) {
    waiters_.push_back({ticket, std::chrono::steady_clock::now() + settings_.wait, std::move(done)});
    guard.unlock();
    changed_.notify_all();  // the writer's next wake-up may be earlier now
    return;
  }
  const bool stored = Stored(ticket);
  if (!stored) NoteLateAnswer();
  guard.unlock();
  done(stored);
}

void AuditWriter::SettleWaiters(Callbacks& due) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(waiters_, [&](Waiter& waiter) {
    const bool stored = Stored(waiter.ticket);
    if (!stored && !failing_ && !finished_ && waiter.deadline > now) return false;
    if (!stored) NoteLateAnswer();
    due.emplace_back(std::move(waiter.done), stored);
    return true;
  });
}

void AuditWriter::Call(Callbacks& due) {
  for (auto& [done, stored] : due) done(stored);
  due.clear();
}

// Under the lock; one line per stretch of answers that went before their records.
void AuditWriter::NoteLateAnswer() {
  ++counters_.late;
  if (lateSaid_) return;
  lateSaid_ = true;
  const std::string reason = failing_ ? "cannot be stored (" + lastError_ + ")"
                                      : "took longer than " + std::to_string(settings_.wait.count()) + " ms to store";
  std::cerr << "vorn-host: audit records in " << databasePath_ << " " << reason
            << ": answers no longer wait for their records, which are held in memory (up to " << settings_.capacity
            << ") and retried" << std::endl;
}

void AuditWriter::Flush() {
  std::unique_lock guard(lock_);
  const uint64_t target = accepted_;
  changed_.wait(guard, [&] { return attempted_ >= target || finished_; });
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
  AuditWriterCounters counted = counters_;
  counted.held = accepted_ - position_;
  return counted;
}

// A failed batch is kept and tried again (after a pause, or once more when
// stopping), ahead of the records that came after it.
void AuditWriter::Run() {
  AuditStore store;
  std::deque<KeyedAuditRecord> batch;
  Callbacks due;
  for (;;) {
    {
      std::unique_lock guard(lock_);
      if (failing_ && !stopping_) changed_.wait_for(guard, kRetryInterval, [this] { return stopping_; });
      // Waiters whose time runs out meanwhile are let go on time.
      while (!stopping_ && queue_.empty() && batch.empty()) {
        if (waiters_.empty()) {
          changed_.wait(guard);
        } else {
          auto earliest = waiters_.front().deadline;
          for (const Waiter& waiter : waiters_) earliest = std::min(earliest, waiter.deadline);
          changed_.wait_until(guard, earliest);
        }
        SettleWaiters(due);
        guard.unlock();
        Call(due);
        guard.lock();
      }
      if (queue_.empty() && batch.empty()) {  // stopping, and everything is written
        finished_ = true;
        SettleWaiters(due);
        guard.unlock();
        Call(due);
        changed_.notify_all();
        return;
      }
      while (!queue_.empty() && batch.size() < kBatchRecords) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      inFlight_ = batch.size();
    }
    std::string error;
    const bool written = WriteBatch(store, batch, error);
    std::unique_lock guard(lock_);
    const bool givingUp = !written && stopping_ && failing_;
    Settle(batch.size(), written, error);
    if (written || givingUp) {
      if (givingUp)
        std::cerr << "vorn-host: " << batch.size() << " audit records lost, not stored in " << databasePath_ << ": "
                  << error << std::endl;
      batch.clear();
      inFlight_ = 0;
    }
    SettleWaiters(due);
    guard.unlock();
    changed_.notify_all();
    Call(due);
  }
}

bool AuditWriter::WriteBatch(AuditStore& store, const std::deque<KeyedAuditRecord>& batch, std::string& error) {
  const bool written = (store.IsOpen() || store.Open(databasePath_, error, settings_.durability, settings_.vfs)) &&
                       store.AppendAll(batch, error);
  if (!written) store.Close();  // opened afresh for the next attempt
  return written;
}

void AuditWriter::Settle(size_t records, bool written, const std::string& error) {
  attempted_ = std::max(attempted_, position_ + records);
  if (!written) {
    if (stopping_ && failing_) {
      counters_.failed += records;
      position_ += records;
      givenUp_ = true;
    }
    failing_ = true;
    lastError_ = error;
    return;
  }
  counters_.stored += records;
  position_ += records;
  failing_ = false;
  if (lateSaid_ && position_ == accepted_) {
    lateSaid_ = false;
    std::cerr << "vorn-host: audit records are stored in " << databasePath_ << " again; answers wait for their records"
              << std::endl;
  }
}

}  // namespace vorn_host
