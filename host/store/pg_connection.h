#pragma once
// libpq handles, released by their holders, and the few ways the store runs
// a statement: blocking for the commands, and with a deadline (libpq's
// asynchronous API, polled) for the threads that follow the database on a
// serving node, so that a stalled network costs a deadline, never a hang.
// Every statement takes its values as parameters.

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vorn_host {

struct PgFinisher {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct PgClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnection = std::unique_ptr<PGconn, PgFinisher>;
using PgResult = std::unique_ptr<PGresult, PgClearer>;

// How long a connection attempt or a statement may take on a serving node.
inline constexpr std::chrono::milliseconds kPgDeadline{3000};

// Connects and waits for the outcome (the commands); null with `error` set.
PgConnection ConnectPostgres(const std::string& dsn, std::string& error);

// Runs one statement and waits for it; null with `error` set unless it
// returned rows or completed.
PgResult ExecPostgres(PGconn* connection, const std::string& sql, const std::vector<std::string>& values,
                      std::string& error);

// The same within `deadline`, also given up when `wake` (a descriptor, or -1)
// becomes readable: the connection is then unusable and should be dropped.
PgResult ExecPostgresBy(PGconn* connection, const std::string& sql, const std::vector<std::string>& values,
                        std::chrono::steady_clock::time_point deadline, int wake, std::string& error);

// Starts a connection without waiting and polls it to the end within
// `deadline` (or until `wake` is readable); null with `error` set.
PgConnection ConnectPostgresBy(const std::string& dsn, std::chrono::steady_clock::time_point deadline, int wake,
                               std::string& error);

// Waits until the connection's socket is readable, `wake` is, or `until`
// passes; false when the connection failed meanwhile.
bool AwaitPostgres(PGconn* connection, std::chrono::steady_clock::time_point until, int wake);

// libpq's last message for the connection, on one line.
std::string PostgresError(const PGconn* connection);

// Column `column` of row `row` as text ("" for null).
inline std::string PgText(const PGresult* result, int row, int column) {
  return PQgetisnull(result, row, column) ? std::string() : std::string(PQgetvalue(result, row, column));
}

}  // namespace vorn_host
