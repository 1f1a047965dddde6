#include "host/module_external/audit_store.h"

#include <cstdlib>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "host/common/framework_root.h"

namespace vorn_host {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS audit_records ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, log_type TEXT NOT NULL,"
    " received_at INTEGER NOT NULL, document TEXT NOT NULL);";
// Columns added after the first release; a database made before gets them
// when it is opened for writing.
constexpr const char* kLaterColumns[] = {
    "client TEXT NOT NULL DEFAULT ''", "destination TEXT NOT NULL DEFAULT ''", "file_size INTEGER NOT NULL DEFAULT -1",
    "rule TEXT NOT NULL DEFAULT ''",   "head_digest TEXT NOT NULL DEFAULT ''", "submission TEXT NOT NULL DEFAULT ''",
};
// Records stored before submissions were named have none.
constexpr char kSubmissionIndex[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS audit_records_submission ON audit_records (submission)"
    " WHERE submission <> '';";
constexpr char kInsert[] =
    "INSERT INTO audit_records"
    " (log_type, received_at, document, client, destination, file_size, rule, head_digest, submission)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
    " ON CONFLICT (submission) WHERE submission <> '' DO NOTHING;";
constexpr char kSelect[] =
    "SELECT id, log_type, received_at, document, client, destination, file_size, rule, head_digest"
    " FROM audit_records WHERE id > ?1 ORDER BY id LIMIT ?2;";
constexpr char kSelectFirstColumns[] =
    "SELECT id, log_type, received_at, document FROM audit_records WHERE id > ?1 ORDER BY id LIMIT ?2;";

bool HasColumn(sqlite3* database, const char* column) {
  std::string error;
  SqliteStatement statement = PrepareSqlite(database, "SELECT name FROM pragma_table_info('audit_records');", error);
  while (statement && sqlite3_step(statement.get()) == SQLITE_ROW)
    if (ColumnText(statement.get(), 0) == column) return true;
  return false;
}

bool AddLaterColumns(sqlite3* database, std::string& error) {
  for (const char* definition : kLaterColumns) {
    const std::string name(definition, std::string_view(definition).find(' '));
    if (HasColumn(database, name.c_str())) continue;
    const std::string sql = "ALTER TABLE audit_records ADD COLUMN " + std::string(definition) + ";";
    char* message = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message != nullptr ? message : "cannot add column " + name;
      sqlite3_free(message);
      return false;
    }
  }
  return true;
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// std::ostream as a RapidJSON output stream.
class OstreamOutput {
 public:
  using Ch = char;
  explicit OstreamOutput(std::ostream& out) : out_(out) {}
  void Put(char c) { out_.put(c); }
  void Flush() { out_.flush(); }

 private:
  std::ostream& out_;
};

}  // namespace

constexpr int kWriterBusyMilliseconds = 50;
// The writer copies its write-ahead log into the database every 250 pages
// (SQLite's default: 1000). Answers wait for their records, and each copy
// holds up the records behind it for its two flushes to the disk: at 1000
// pages judged 1 KiB uploads on 64 connections had a p99 of 5.7-6.6 ms
// (p50 1.8), at 250 pages 3.4-3.8 ms, at no cost in throughput.
constexpr int kWriterCheckpointPages = 250;

std::string AuditDatabasePath(const std::string& root) {
  const char* chosen = std::getenv(kAuditDatabaseVariable);
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return FrameworkPathSetting(root, "audit", "database", "audit.db");
}

bool AuditStore::Open(const std::string& databasePath, std::string& error, AuditDurability durability,
                      const std::string& vfs) {
  database_ = OpenSqliteDatabase(databasePath, kSchema, error, vfs.empty() ? nullptr : vfs.c_str());
  // Another writer's lock is waited for briefly: the writer holds what it
  // cannot store and tries again, rather than sit in one commit for seconds.
  if (database_ != nullptr) {
    sqlite3_busy_timeout(database_.get(), kWriterBusyMilliseconds);
    sqlite3_wal_autocheckpoint(database_.get(), kWriterCheckpointPages);
  }
  if (database_ != nullptr && durability == AuditDurability::kPowerLoss && !Execute("PRAGMA synchronous=FULL;", error))
    database_.reset();
  if (database_ != nullptr && AddLaterColumns(database_.get(), error) && Execute(kSubmissionIndex, error))
    insert_ = PrepareSqlite(database_.get(), kInsert, error);
  if (insert_ == nullptr) database_.reset();
  return database_ != nullptr;
}

bool AuditStore::Execute(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(database_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errmsg(database_.get());
  sqlite3_free(message);
  return false;
}

std::string ReplayAuditDatabasePath(const std::string& root) { return root + "/replay-audit.db"; }

bool AuditStore::OpenReadOnly(const std::string& databasePath, bool& missing, std::string& error) {
  database_ = OpenSqliteDatabaseReadOnly(databasePath, missing, error);
  return database_ != nullptr;
}

bool AuditStore::Append(const KeyedAuditRecord& keyed, std::string& error) {
  const PendingAuditRecord& record = keyed.record;
  sqlite3_stmt* statement = insert_.get();
  sqlite3_reset(statement);
  BindText(statement, 1, record.logType);
  sqlite3_bind_int64(statement, 2, record.receivedAt);
  BindText(statement, 3, record.document);
  BindText(statement, 4, record.context.client);
  BindText(statement, 5, record.context.destination);
  sqlite3_bind_int64(statement, 6, record.context.fileSize);
  BindText(statement, 7, record.context.rule);
  BindText(statement, 8, record.context.headDigest);
  BindText(statement, 9, keyed.submission);
  if (sqlite3_step(statement) == SQLITE_DONE) return true;
  error = sqlite3_errmsg(database_.get());
  return false;
}

// A database made before the later columns, opened read-only, lists without them.
bool AuditStore::List(std::vector<AuditRecord>& records, std::string& error) const {
  return ListAfter(0, -1, records, error);
}

bool AuditStore::ListAfter(int64_t afterId, int64_t limit, std::vector<AuditRecord>& records,
                           std::string& error) const {
  const bool withContext = HasColumn(database_.get(), "head_digest");
  SqliteStatement statement = PrepareSqlite(database_.get(), withContext ? kSelect : kSelectFirstColumns, error);
  if (!statement) return false;
  sqlite3_bind_int64(statement.get(), 1, afterId);
  sqlite3_bind_int64(statement.get(), 2, limit);  // negative: no limit
  records.clear();
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    sqlite3_stmt* row = statement.get();
    AuditRecord& record = records.emplace_back(AuditRecord{
        sqlite3_column_int64(row, 0), ColumnText(row, 1), sqlite3_column_int64(row, 2), ColumnText(row, 3), {}});
    if (withContext)
      record.context = {ColumnText(row, 4), ColumnText(row, 5), sqlite3_column_int64(row, 6), ColumnText(row, 7),
                        ColumnText(row, 8)};
  }
  if (step == SQLITE_DONE) return true;
  error = sqlite3_errmsg(database_.get());
  return false;
}

void WriteJsonLines(const std::vector<AuditRecord>& records, std::ostream& out) {
  OstreamOutput stream(out);
  for (const AuditRecord& record : records) {
    rapidjson::Writer<OstreamOutput> writer(stream);
    writer.StartObject();
    writer.Key("id");
    writer.Int64(record.id);
    writer.Key("type");
    writer.String(record.logType.data(), static_cast<rapidjson::SizeType>(record.logType.size()));
    writer.Key("received_at");
    writer.Int64(record.receivedAt);
    const auto text = [&writer](const char* key, const std::string& value) {
      if (value.empty()) return;
      writer.Key(key);
      writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    text("node", record.node);
    text("client", record.context.client);
    text("destination", record.context.destination);
    if (record.context.fileSize >= 0) {
      writer.Key("file_size");
      writer.Int64(record.context.fileSize);
    }
    text("rule", record.context.rule);
    text("head_digest", record.context.headDigest);
    writer.Key("document");
    rapidjson::Document document;
    if (document.Parse(record.document.data(), record.document.size()).HasParseError()) {
      writer.String(record.document.data(), static_cast<rapidjson::SizeType>(record.document.size()));
    } else {
      document.Accept(writer);
    }
    writer.EndObject();
    out.put('\n');
  }
}

}  // namespace vorn_host
