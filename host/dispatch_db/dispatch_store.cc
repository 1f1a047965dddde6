#include "host/dispatch_db/dispatch_store.h"

#include <filesystem>

namespace vorn_host {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS fingerprints ("
    " head TEXT NOT NULL, middle TEXT NOT NULL, tail TEXT NOT NULL,"
    " send_count INTEGER NOT NULL, size INTEGER NOT NULL, path TEXT NOT NULL, recorded_at INTEGER NOT NULL,"
    " PRIMARY KEY (head, middle, tail));";

constexpr char kRecord[] =
    "INSERT INTO fingerprints (head, middle, tail, send_count, size, path, recorded_at)"
    " VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6)"
    " ON CONFLICT (head, middle, tail) DO UPDATE SET"
    " send_count = send_count + 1, size = excluded.size, path = excluded.path, recorded_at = excluded.recorded_at;";

constexpr char kColumns[] = "SELECT head, middle, tail, send_count, size, path, recorded_at FROM fingerprints";

// A digest not given matches any; the middle and tail of a smaller file are
// stored empty.
constexpr char kSendCount[] =
    "SELECT COALESCE(SUM(send_count), 0) FROM fingerprints"
    " WHERE head = ?1 AND (?2 IS NULL OR middle = ?2) AND (?3 IS NULL OR tail = ?3);";

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindDigest(sqlite3_stmt* statement, int index, const char* digest, uint32_t length) {
  if (digest == nullptr) {
    sqlite3_bind_null(statement, index);
  } else {
    sqlite3_bind_text(statement, index, digest, static_cast<int>(length), SQLITE_TRANSIENT);
  }
}

// Resets a kept statement and its bindings when it goes.
class StatementReset {
 public:
  explicit StatementReset(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementReset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  sqlite3_stmt* statement_;
};

FingerprintRecord ReadRow(sqlite3_stmt* statement) {
  return {ColumnText(statement, 0),           ColumnText(statement, 1),           ColumnText(statement, 2),
          sqlite3_column_int64(statement, 3), sqlite3_column_int64(statement, 4), ColumnText(statement, 5),
          sqlite3_column_int64(statement, 6)};
}

}  // namespace

std::string DispatchDatabasePath(const FrameworkSettings& settings) {
  return (std::filesystem::path(settings.baseDirectory) / "dlp" / "dispatch.db").string();
}

std::string DispatchEnginePath(const FrameworkSettings& settings) {
  return (std::filesystem::path(settings.baseDirectory) / "dlp" / "x86" / "DispatchDB.dll").string();
}

bool DispatchStore::Open(const std::string& databasePath, std::string& error) {
  database_ = OpenSqliteDatabase(databasePath, kSchema, error);
  return database_ != nullptr;
}

bool DispatchStore::OpenReadOnly(const std::string& databasePath, bool& missing, std::string& error) {
  database_ = OpenSqliteDatabaseReadOnly(databasePath, missing, error);
  return database_ != nullptr;
}

bool DispatchStore::OpenForQueries(const std::string& databasePath, int busyMilliseconds, bool& missing,
                                   std::string& error) {
  database_ = OpenExistingSqliteDatabase(databasePath, SQLITE_OPEN_READWRITE, busyMilliseconds, missing, error);
  return database_ != nullptr;
}

bool DispatchStore::RunChange(const char* sql, const std::vector<std::string>& values, int& changed,
                              std::string& error) {
  SqliteStatement statement = PrepareSqlite(database_.get(), sql, error);
  if (!statement) return false;
  for (size_t i = 0; i < values.size(); ++i) BindText(statement.get(), static_cast<int>(i + 1), values[i]);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    error = sqlite3_errmsg(database_.get());
    return false;
  }
  changed = sqlite3_changes(database_.get());
  return true;
}

bool DispatchStore::RemoveFile(const std::string& filePath, int& removed, std::string& error) {
  FingerprintRecord key;
  return FingerprintFile(filePath, key, error) &&
         RunChange("DELETE FROM fingerprints WHERE head = ?1 AND middle = ?2 AND tail = ?3;",
                   {key.head, key.middle, key.tail}, removed, error);
}

bool DispatchStore::RemoveHead(const std::string& head, int& removed, std::string& error) {
  return RunChange("DELETE FROM fingerprints WHERE head = ?1;", {head}, removed, error);
}

bool DispatchStore::RecordFile(const std::string& filePath, FingerprintRecord& recorded, std::string& error) {
  FingerprintRecord key;
  if (!FingerprintFile(filePath, key, error)) return false;

  SqliteStatement statement = PrepareSqlite(database_.get(), kRecord, error);
  if (!statement) return false;
  BindText(statement.get(), 1, key.head);
  BindText(statement.get(), 2, key.middle);
  BindText(statement.get(), 3, key.tail);
  sqlite3_bind_int64(statement.get(), 4, key.size);
  BindText(statement.get(), 5, key.path);
  sqlite3_bind_int64(statement.get(), 6, key.recordedAt);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    error = sqlite3_errmsg(database_.get());
    return false;
  }
  return Find(key, recorded, error);
}

bool DispatchStore::Find(const FingerprintRecord& key, FingerprintRecord& found, std::string& error) const {
  const std::string sql = std::string(kColumns) + " WHERE head = ?1 AND middle = ?2 AND tail = ?3;";
  SqliteStatement statement = PrepareSqlite(database_.get(), sql.c_str(), error);
  if (!statement) return false;
  BindText(statement.get(), 1, key.head);
  BindText(statement.get(), 2, key.middle);
  BindText(statement.get(), 3, key.tail);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    error = "the recorded fingerprint cannot be read back";
    return false;
  }
  found = ReadRow(statement.get());
  return true;
}

bool DispatchStore::List(std::vector<FingerprintRecord>& records, std::string& error) const {
  const std::string sql = std::string(kColumns) + " ORDER BY recorded_at, rowid;";
  SqliteStatement statement = PrepareSqlite(database_.get(), sql.c_str(), error);
  if (!statement) return false;
  records.clear();
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) records.push_back(ReadRow(statement.get()));
  if (step == SQLITE_DONE) return true;
  error = sqlite3_errmsg(database_.get());
  return false;
}

bool DispatchStore::CountApprovals(int64_t& count, std::string& error) const {
  SqliteStatement statement = PrepareSqlite(database_.get(), "SELECT COUNT(*) FROM fingerprints;", error);
  if (!statement) return false;
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    error = sqlite3_errmsg(database_.get());
    return false;
  }
  count = sqlite3_column_int64(statement.get(), 0);
  return true;
}

int32_t DispatchStore::SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength,
                                 const char* tail, uint32_t tailLength) {
  lastFailure_ = SQLITE_MISUSE;
  if (head == nullptr) return -1;
  if (!sendCount_) {
    std::string error;
    sendCount_ = PrepareSqlite(database_.get(), kSendCount, error);
    lastFailure_ = sqlite3_errcode(database_.get()) & 0xFF;
    if (!sendCount_) return -1;
  }
  // Reset after the answer, so that the statement holds no read snapshot
  // between queries.
  const StatementReset reset(sendCount_.get());
  BindDigest(sendCount_.get(), 1, head, headLength);
  BindDigest(sendCount_.get(), 2, middle, middleLength);
  BindDigest(sendCount_.get(), 3, tail, tailLength);
  if (const int step = sqlite3_step(sendCount_.get()); step != SQLITE_ROW) {
    lastFailure_ = step & 0xFF;
    return -1;
  }
  lastFailure_ = SQLITE_OK;
  return CappedSendCount(sqlite3_column_int64(sendCount_.get(), 0));
}

}  // namespace vorn_host
