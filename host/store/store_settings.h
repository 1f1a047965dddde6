#pragma once
// Where a root keeps its approvals, policy and audit records: in its own
// SQLite files (the default), or in a PostgreSQL database that a fleet of
// nodes shares (framework.ini [store] backend = postgresql, [store] dsn).
// The connection string names the server, database and user; a password
// comes from the user's password file or the service file, never from
// framework.ini, so that the settings file and every line that quotes it
// stay free of secrets.

#include <string>

namespace vorn_host {

enum class StoreBackend { kSqlite, kPostgresql };

struct StoreSettings {
  StoreBackend backend = StoreBackend::kSqlite;
  std::string dsn;       // [store] dsn, a libpq connection string or URI
  std::string nodeName;  // [fleet] name, default the host name
};

// The root's [store] and [fleet] settings; false with `error` set when the
// backend is unknown, or the PostgreSQL one has no usable connection string.
bool LoadStoreSettings(const std::string& root, StoreSettings& settings, std::string& error);

// Whether libpq reads `dsn` as a connection string that carries no password;
// `error` says why not (without repeating the string).
bool CheckConnectionString(const std::string& dsn, std::string& error);

}  // namespace vorn_host
