#include "host/store/approval_cache.h"

#include <string_view>

#include "host/store/pg_approval_store.h"

namespace vorn_host {

ApprovalCache::ApprovalCache(const std::string& dsn)
    : follower_(dsn, "vorn_approvals", "approvals",
                [this](PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake,
                       std::string& error) { return Reload(connection, deadline, wake, error); }) {}

bool ApprovalCache::Reload(PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake,
                           std::string& error) {
  std::vector<FingerprintRecord> records;
  if (!ReadApprovals(connection, deadline, wake, records, error)) return false;
  auto copy = std::make_shared<Copy>();
  for (FingerprintRecord& record : records)
    (*copy)[record.head].push_back({std::move(record.middle), std::move(record.tail), record.sendCount});
  {
    std::lock_guard guard(lock_);
    copy_ = std::move(copy);
    fingerprints_ = records.size();
  }
  loaded_.notify_all();
  return true;
}

bool ApprovalCache::WaitLoaded(std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return loaded_.wait_for(guard, limit, [this] { return copy_ != nullptr; });
}

int32_t ApprovalCache::SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength,
                                 const char* tail, uint32_t tailLength) const {
  if (head == nullptr) return -1;
  std::shared_ptr<const Copy> copy;
  {
    std::lock_guard guard(lock_);
    copy = copy_;
  }
  if (copy == nullptr) return -1;
  const auto found = copy->find(std::string(head, headLength));
  if (found == copy->end()) return 0;
  int64_t count = 0;
  for (const Approval& approval : found->second)
    if ((middle == nullptr || approval.middle == std::string_view(middle, middleLength)) &&
        (tail == nullptr || approval.tail == std::string_view(tail, tailLength)))
      count += approval.sendCount;
  return CappedSendCount(count);
}

ApprovalCacheStatus ApprovalCache::Status() const {
  ApprovalCacheStatus status;
  status.follower = follower_.Status();
  std::lock_guard guard(lock_);
  status.loaded = copy_ != nullptr;
  status.fingerprints = fingerprints_;
  return status;
}

}  // namespace vorn_host
