#pragma once
// The SQLite handles of the substitute framework's stores, released by their
// holders. Every statement takes its values through bound parameters.

#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace vorn_host {

struct SqliteCloser {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteDatabase = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Waits this long for another process's write to finish before failing.
inline constexpr int kSqliteBusyMilliseconds = 5000;

// Opens (creating when missing) the database and runs `schema`; null with
// `error` set on failure. `vfs`: the SQLite VFS to use, null for the default.
inline SqliteDatabase OpenSqliteDatabase(const std::string& path, const char* schema, std::string& error,
                                         const char* vfs = nullptr) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  SqliteDatabase database(raw);
  if (opened != SQLITE_OK) {
    error = path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
    return nullptr;
  }
  sqlite3_busy_timeout(raw, kSqliteBusyMilliseconds);
  // Write-ahead logging: readers never wait for the writer, and a commit
  // costs no synchronous flush, so every request's audit record is cheap.
  sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  char* message = nullptr;
  if (sqlite3_exec(raw, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    error = path + ": " + (message ? message : "cannot create the tables");
    sqlite3_free(message);
    return nullptr;
  }
  return database;
}

// Opens an existing database with `flags` (never SQLITE_OPEN_CREATE),
// waiting `busyMilliseconds` for another process's lock. Null with `error`
// set on failure, `missing` telling whether there was no file.
inline SqliteDatabase OpenExistingSqliteDatabase(const std::string& path, int flags, int busyMilliseconds,
                                                 bool& missing, std::string& error) {
  missing = access(path.c_str(), F_OK) != 0;
  if (missing) {
    error = path + ": no such database";
    return nullptr;
  }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags & ~SQLITE_OPEN_CREATE, nullptr);
  SqliteDatabase database(raw);
  if (opened != SQLITE_OK) {
    error = path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
    return nullptr;
  }
  sqlite3_busy_timeout(raw, busyMilliseconds);
  return database;
}

// Opens an existing database for reading; never creates one. Null with
// `error` set on failure, `missing` telling whether there was no file.
inline SqliteDatabase OpenSqliteDatabaseReadOnly(const std::string& path, bool& missing, std::string& error) {
  return OpenExistingSqliteDatabase(path, SQLITE_OPEN_READONLY, kSqliteBusyMilliseconds, missing, error);
}

// Null with `error` set when the statement does not compile.
inline SqliteStatement PrepareSqlite(sqlite3* database, const char* sql, std::string& error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(database, sql, -1, &raw, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(database);
    return nullptr;
  }
  return SqliteStatement(raw);
}

inline std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column)) : "";
}

}  // namespace vorn_host
