#include "host/store/pg_connection.h"

#include <poll.h>

#include <algorithm>

namespace vorn_host {
namespace {

using Clock = std::chrono::steady_clock;

// libpq takes the connection string as dbname and expands it; the keywords
// before it are defaults that the string may override.
PGconn* StartConnection(const std::string& dsn, bool blocking) {
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "vorn-host", dsn.c_str(), nullptr};
  return blocking ? PQconnectdbParams(keywords, values, 1) : PQconnectStartParams(keywords, values, 1);
}

bool Succeeded(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN;
}

std::vector<const char*> Pointers(const std::vector<std::string>& values) {
  std::vector<const char*> pointers;
  pointers.reserve(values.size());
  for (const std::string& value : values) pointers.push_back(value.c_str());
  return pointers;
}

std::string OneLine(const char* message) {
  std::string text = message != nullptr ? message : "";
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "unknown failure" : text;
}

// Polls the connection's socket for `events` and `wake` for reading.
// 1: the socket is ready; 0: the deadline passed or `wake` fired; -1: failure.
int PollSocket(PGconn* connection, short events, Clock::time_point until, int wake) {
  const int socket = PQsocket(connection);
  if (socket < 0) return -1;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd watched[2] = {{socket, events, 0}, {wake, POLLIN, 0}};
    const int ready = poll(watched, wake >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (wake >= 0 && (watched[1].revents & POLLIN) != 0) return 0;
    if (ready > 0) return 1;
  }
}

}  // namespace

std::string PostgresError(const PGconn* connection) {
  return OneLine(connection != nullptr ? PQerrorMessage(connection) : "out of memory");
}

PgConnection ConnectPostgres(const std::string& dsn, std::string& error) {
  PgConnection connection(StartConnection(dsn, true));
  if (connection != nullptr && PQstatus(connection.get()) == CONNECTION_OK) return connection;
  error = "cannot connect to PostgreSQL: " + PostgresError(connection.get());
  return nullptr;
}

PgResult ExecPostgres(PGconn* connection, const std::string& sql, const std::vector<std::string>& values,
                      std::string& error) {
  const std::vector<const char*> pointers = Pointers(values);
  PgResult result(PQexecParams(connection, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(),
                               nullptr, nullptr, 0));
  if (result != nullptr && Succeeded(result.get())) return result;
  error = result != nullptr ? OneLine(PQresultErrorMessage(result.get())) : PostgresError(connection);
  return nullptr;
}

PgConnection ConnectPostgresBy(const std::string& dsn, Clock::time_point deadline, int wake, std::string& error) {
  PgConnection connection(StartConnection(dsn, false));
  if (connection == nullptr || PQstatus(connection.get()) == CONNECTION_BAD) {
    error = "cannot connect to PostgreSQL: " + PostgresError(connection.get());
    return nullptr;
  }
  for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
    if (state == PGRES_POLLING_OK) return connection;
    if (state == PGRES_POLLING_FAILED) break;
    const int ready = PollSocket(connection.get(), state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, wake);
    if (ready <= 0) {
      error = ready == 0 ? "cannot connect to PostgreSQL: no answer in time" : "cannot connect to PostgreSQL";
      return nullptr;
    }
    state = PQconnectPoll(connection.get());
  }
  error = "cannot connect to PostgreSQL: " + PostgresError(connection.get());
  return nullptr;
}

bool AwaitPostgres(PGconn* connection, Clock::time_point until, int wake) {
  return PollSocket(connection, POLLIN, until, wake) >= 0 && PQconsumeInput(connection) == 1;
}

PgResult ExecPostgresBy(PGconn* connection, const std::string& sql, const std::vector<std::string>& values,
                        Clock::time_point deadline, int wake, std::string& error) {
  const std::vector<const char*> pointers = Pointers(values);
  if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(), nullptr,
                        nullptr, 0) != 1 ||
      PQflush(connection) != 0) {
    error = PostgresError(connection);
    return nullptr;
  }
  PgResult kept;
  for (;;) {
    while (PQisBusy(connection) == 0) {
      PgResult next(PQgetResult(connection));
      if (next == nullptr) {
        if (kept != nullptr && Succeeded(kept.get())) return kept;
        error = kept != nullptr ? OneLine(PQresultErrorMessage(kept.get())) : PostgresError(connection);
        return nullptr;
      }
      kept = std::move(next);  // the last result of the statement counts
    }
    const int ready = PollSocket(connection, POLLIN, deadline, wake);
    if (ready <= 0 || PQconsumeInput(connection) != 1) {
      error = ready == 0 ? "no answer from PostgreSQL in time" : PostgresError(connection);
      return nullptr;
    }
  }
}

}  // namespace vorn_host
