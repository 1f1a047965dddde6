#include "host/dispatch_db/dispatch_watch.h"

#include <sys/stat.h>

namespace vorn_host {
namespace {

// How long a new connection waits for queries on an older file to end.
constexpr std::chrono::seconds kOldQueriesWait{1};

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

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

int32_t DispatchWatch::SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength,
                                 const char* tail, uint32_t tailLength, DispatchFault& fault) {
  fault = DispatchFault::kNone;
  std::unique_ptr<Connection> connection = Take(fault);
  if (!connection) return -1;
  const int32_t count = connection->store.SendCount(head, headLength, middle, middleLength, tail, tailLength);
  const int failure = connection->store.LastFailure();
  const bool answered = count >= 0 || head == nullptr;  // no head: the query was wrong, not the database
  // A broken file may be mended or replaced in place: asked afresh next time.
  Give(std::move(connection), !answered && FaultOf(failure) == DispatchFault::kUnreadable);
  std::lock_guard guard(lock_);
  if (answered) {
    Found(DispatchFault::kNone, "");
    return count;
  }
  return Failed(FaultOf(failure), sqlite3_errstr(failure), fault);
}

std::unique_ptr<DispatchWatch::Connection> DispatchWatch::Take(DispatchFault& fault) {
  std::unique_lock guard(lock_);
  struct stat now;
  if (stat(path_.c_str(), &now) != 0) {
    Look({});
    Failed(DispatchFault::kMissing, "", fault);
    return nullptr;
  }
  Look({now.st_dev, now.st_ino, now.st_size, now.st_mtim});
  std::unique_ptr<Connection> connection;
  if (!idle_.empty()) {
    connection = std::move(idle_.back());
    idle_.pop_back();
  } else {
    if (!returned_.wait_for(guard, kOldQueriesWait, [this] { return busyOld_ == 0; })) {
      Failed(DispatchFault::kBusy, "queries on the file it replaced are still running", fault);
      return nullptr;
    }
    connection = std::make_unique<Connection>();
    connection->generation = generation_;
    bool missing = false;
    std::string error;
    if (!connection->store.OpenForQueries(path_, static_cast<int>(busyWait_.count()), missing, error)) {
      Failed(missing ? DispatchFault::kMissing : DispatchFault::kUnreadable, error, fault);
      return nullptr;
    }
  }
  ++busy_;
  return connection;
}

void DispatchWatch::Give(std::unique_ptr<Connection> connection, bool broken) {
  std::lock_guard guard(lock_);
  --busy_;
  if (connection->generation != generation_) {
    --busyOld_;
    connection.reset();  // closed before the others may open the new file
    returned_.notify_all();
    return;
  }
  if (!broken) idle_.push_back(std::move(connection));
}

void DispatchWatch::Look(const DispatchFileIdentity& now) {
  if (known_ && known_->device == now.device && known_->inode == now.inode && known_->size <= now.size &&
      SameTime(known_->modified, now.modified)) {
    known_->size = now.size;
    return;
  }
  // Back after it was missing is said by the next answer.
  const bool wasThere = known_ && known_->inode != 0 && now.inode != 0;
  const bool replaced = wasThere && (known_->device != now.device || known_->inode != now.inode);
  const bool truncated = wasThere && !replaced && now.size < known_->size;
  if (replaced || truncated)
    out_ << "vorn-host: dispatch database " << path_ << (replaced ? " was replaced" : " was truncated")
         << ": opened afresh" << std::endl;
  known_ = now;
  ++generation_;
  idle_.clear();
  busyOld_ = busy_;
}

void DispatchWatch::Found(DispatchFault fault, const std::string& detail) {
  if (fault == said_) return;
  said_ = fault;
  out_ << "vorn-host: " << Describe(fault, path_, detail) << std::endl;
}

int32_t DispatchWatch::Failed(DispatchFault fault, const std::string& detail, DispatchFault& answered) {
  answered = fault;
  Found(fault, detail);
  return -1;
}

}  // namespace vorn_host
