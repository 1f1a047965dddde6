#pragma once
// A thread that follows a table of the shared store: it connects, LISTENs
// on the table's channel, and calls `reload` (on its own thread, with the
// connection) once connected and again after every notification, so that
// what the serving threads read is a copy kept current, never a query of
// theirs. A lost connection is logged, retried with a growing pause (at most
// kMaxRetryPause), and the table is re-read whole once it is back. A quiet
// connection is probed every kProbeEvery, so that a cut network is noticed
// even when nothing changes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/store/pg_connection.h"
#include "host/store/wake_signal.h"

namespace vorn_host {

struct PgFollowerStatus {
  bool connected = false;
  uint64_t reloads = 0;      // successful reads of the table
  uint64_t disconnects = 0;  // connections lost or refused
  std::string lastError;     // why the last connection or read failed
};

class PgFollower {
 public:
  static constexpr std::chrono::milliseconds kProbeEvery{1000};
  static constexpr std::chrono::milliseconds kMaxRetryPause{2000};

  // `reload` reads the table within the deadline given, giving up when the
  // wake descriptor becomes readable; false with the error set makes the
  // follower reconnect. `what` names the table in log lines.
  using Reload = std::function<bool(PGconn*, std::chrono::steady_clock::time_point, int, std::string&)>;

  PgFollower(std::string dsn, std::string channel, std::string what, Reload reload);
  ~PgFollower();
  PgFollower(const PgFollower&) = delete;
  PgFollower& operator=(const PgFollower&) = delete;

  PgFollowerStatus Status() const;

 private:
  void Run();
  // Connected and listening until the connection fails or Stop.
  void Follow(PGconn* connection);
  void Failed(const std::string& error);
  bool Stopping() const { return stopping_.load(); }

  const std::string dsn_;
  const std::string channel_;
  const std::string what_;
  const Reload reload_;
  WakeSignal wake_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex lock_;
  PgFollowerStatus status_;
  std::thread thread_;
};

}  // namespace vorn_host
