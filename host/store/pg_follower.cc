#include "host/store/pg_follower.h"

#include <algorithm>
#include <iostream>

namespace vorn_host {
namespace {

using Clock = std::chrono::steady_clock;

// Frees every notification that arrived; true when there was one.
bool DrainNotifications(PGconn* connection) {
  bool any = false;
  while (PGnotify* notification = PQnotifies(connection)) {
    PQfreemem(notification);
    any = true;
  }
  return any;
}

}  // namespace

PgFollower::PgFollower(std::string dsn, std::string channel, std::string what, Reload reload)
    : dsn_(std::move(dsn)), channel_(std::move(channel)), what_(std::move(what)), reload_(std::move(reload)) {
  thread_ = std::thread(&PgFollower::Run, this);
}

PgFollower::~PgFollower() {
  stopping_ = true;
  wake_.Raise();
  thread_.join();
}

PgFollowerStatus PgFollower::Status() const {
  std::lock_guard guard(lock_);
  return status_;
}

void PgFollower::Failed(const std::string& error) {
  bool wasConnected;
  {
    std::lock_guard guard(lock_);
    wasConnected = status_.connected;
    const bool repeated = status_.lastError == error;
    status_.connected = false;
    ++status_.disconnects;
    status_.lastError = error;
    if (repeated && !wasConnected) return;  // one line per cause, not per retry
  }
  if (!Stopping())
    std::cerr << "vorn-host: " << what_ << " in PostgreSQL unreachable, answering from the last copy: " << error
              << std::endl;
}

void PgFollower::Run() {
  std::chrono::milliseconds pause{100};
  while (!Stopping()) {
    std::string error;
    PgConnection connection = ConnectPostgresBy(dsn_, Clock::now() + kPgDeadline, wake_.Descriptor(), error);
    if (connection != nullptr) {
      Follow(connection.get());
      pause = std::chrono::milliseconds{100};
    } else {
      Failed(error);
    }
    if (Stopping()) break;
    wake_.Sleep(pause);
    pause = std::min(pause * 2, kMaxRetryPause);
  }
}

void PgFollower::Follow(PGconn* connection) {
  std::string error;
  char* quoted = PQescapeIdentifier(connection, channel_.c_str(), channel_.size());
  const std::string listen = std::string("LISTEN ") + (quoted != nullptr ? quoted : "") + ";";
  PQfreemem(quoted);
  if (ExecPostgresBy(connection, listen, {}, Clock::now() + kPgDeadline, wake_.Descriptor(), error) == nullptr ||
      !reload_(connection, Clock::now() + kPgDeadline, wake_.Descriptor(), error))
    return Failed(error);
  bool reconnected;
  {
    std::lock_guard guard(lock_);
    reconnected = status_.disconnects > 0 && !status_.connected;
    status_.connected = true;
    ++status_.reloads;
  }
  if (reconnected) std::cerr << "vorn-host: " << what_ << " in PostgreSQL reachable again, re-read" << std::endl;
  auto nextProbe = Clock::now() + kProbeEvery;
  while (!Stopping()) {
    if (!AwaitPostgres(connection, nextProbe, wake_.Descriptor())) return Failed(PostgresError(connection));
    if (Stopping()) return;
    bool changed = DrainNotifications(connection);
    if (Clock::now() >= nextProbe) {
      if (ExecPostgresBy(connection, "SELECT 1;", {}, Clock::now() + kPgDeadline, wake_.Descriptor(), error) == nullptr)
        return Failed(error);
      changed = DrainNotifications(connection) || changed;
      nextProbe = Clock::now() + kProbeEvery;
    }
    if (!changed) continue;
    // A notification that arrives during the read may be of a change after
    // its snapshot: it is left for the next round, which reads again.
    if (!reload_(connection, Clock::now() + kPgDeadline, wake_.Descriptor(), error)) return Failed(error);
    std::lock_guard guard(lock_);
    ++status_.reloads;
  }
}

}  // namespace vorn_host
