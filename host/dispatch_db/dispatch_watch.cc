#include "host/dispatch_db/dispatch_watch.h"

#include <sys/stat.h>

namespace vorn_host {
namespace {

std::string Describe(DispatchFault fault, const std::string& path, const std::string& detail) {
  const std::string database = "dispatch database " + path;
  switch (fault) {
    case DispatchFault::kNone:
      return database + " answers again";
    case DispatchFault::kMissing:
      return database + " is missing: every file the fingerprint check sees is refused until it is back";
    case DispatchFault::kUnreadable:
      return database + " is unreadable (" + detail + "): every file the fingerprint check sees is refused";
    case DispatchFault::kBusy:
      return database + " is locked by another process (" + detail + "): files are refused while it is";
  }
  return database;
}

DispatchFault FaultOf(int sqliteResult) {
  return sqliteResult == SQLITE_BUSY || sqliteResult == SQLITE_LOCKED ? DispatchFault::kBusy
                                                                      : DispatchFault::kUnreadable;
}

}  // namespace

void DispatchNotices::Found(const std::string& path, DispatchFault fault, const std::string& detail) {
  std::lock_guard guard(lock_);
  if (fault == said_) return;
  said_ = fault;
  out_ << "vorn-host: " << Describe(fault, path, detail) << std::endl;
}

void DispatchNotices::Reopened(const std::string& path, const DispatchFileIdentity& now) {
  std::lock_guard guard(lock_);
  const bool replaced = known_ && (known_->device != now.device || known_->inode != now.inode);
  const bool truncated = known_ && !replaced && now.size < known_->size;
  const bool first = !known_;
  known_ = now;
  if (first || (!replaced && !truncated)) return;
  out_ << "vorn-host: dispatch database " << path << (replaced ? " was replaced" : " was truncated")
       << ": opened afresh" << std::endl;
}

int32_t DispatchWatch::SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength,
                                 const char* tail, uint32_t tailLength, DispatchFault& fault) {
  fault = DispatchFault::kNone;
  if (!Connect(fault)) return -1;
  const int32_t count = store_->SendCount(head, headLength, middle, middleLength, tail, tailLength);
  if (count >= 0) {
    notices_.Found(path_, DispatchFault::kNone, "");
    return count;
  }
  if (head == nullptr) return -1;  // the query itself was wrong, not the database
  const int failure = store_->LastFailure();
  // A broken file may be mended or replaced in place: asked afresh next time.
  if (FaultOf(failure) == DispatchFault::kUnreadable) store_.reset();
  return Failed(FaultOf(failure), sqlite3_errstr(failure), fault);
}

bool DispatchWatch::Connect(DispatchFault& fault) {
  struct stat now;
  if (stat(path_.c_str(), &now) != 0) {
    store_.reset();
    Failed(DispatchFault::kMissing, "", fault);
    return false;
  }
  const DispatchFileIdentity identity{now.st_dev, now.st_ino, now.st_size, now.st_mtim};
  const bool stale = store_ && (identity.device != connected_.device || identity.inode != connected_.inode ||
                                identity.size < connected_.size ||
                                identity.modified.tv_sec != connected_.modified.tv_sec ||
                                identity.modified.tv_nsec != connected_.modified.tv_nsec);
  if (stale) store_.reset();
  if (!store_ || stale) notices_.Reopened(path_, identity);
  connected_ = identity;
  if (store_) return true;
  DispatchStore opened;
  bool missing = false;
  std::string error;
  if (!opened.OpenForQueries(path_, static_cast<int>(busyWait_.count()), missing, error)) {
    Failed(missing ? DispatchFault::kMissing : DispatchFault::kUnreadable, error, fault);
    return false;
  }
  store_.emplace(std::move(opened));
  return true;
}

int32_t DispatchWatch::Failed(DispatchFault fault, const std::string& detail, DispatchFault& answered) {
  answered = fault;
  notices_.Found(path_, fault, detail);
  return -1;
}

}  // namespace vorn_host
