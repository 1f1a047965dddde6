#include "host/module_external/audit_store.h"

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "host/common/framework_root.h"

namespace vorn_host {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS audit_records ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, log_type TEXT NOT NULL,"
    " received_at INTEGER NOT NULL, document TEXT NOT NULL);";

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

std::string AuditDatabasePath(const std::string& root) { return FrameworkPathSetting(root, "audit", "database", "audit.db"); }

bool AuditStore::Open(const std::string& databasePath, std::string& error) {
  database_ = OpenSqliteDatabase(databasePath, kSchema, error);
  return database_ != nullptr;
}

bool AuditStore::OpenReadOnly(const std::string& databasePath, bool& missing, std::string& error) {
  database_ = OpenSqliteDatabaseReadOnly(databasePath, missing, error);
  return database_ != nullptr;
}

bool AuditStore::Append(const std::string& logType, int64_t receivedAt, const std::string& document,
                        std::string& error) {
  SqliteStatement statement = PrepareSqlite(
      database_.get(), "INSERT INTO audit_records (log_type, received_at, document) VALUES (?1, ?2, ?3);", error);
  if (!statement) return false;
  BindText(statement.get(), 1, logType);
  sqlite3_bind_int64(statement.get(), 2, receivedAt);
  BindText(statement.get(), 3, document);
  if (sqlite3_step(statement.get()) == SQLITE_DONE) return true;
  error = sqlite3_errmsg(database_.get());
  return false;
}

bool AuditStore::List(std::vector<AuditRecord>& records, std::string& error) const {
  SqliteStatement statement =
      PrepareSqlite(database_.get(), "SELECT id, log_type, received_at, document FROM audit_records ORDER BY id;", error);
  if (!statement) return false;
  records.clear();
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
    records.push_back({sqlite3_column_int64(statement.get(), 0), ColumnText(statement.get(), 1),
                       sqlite3_column_int64(statement.get(), 2), ColumnText(statement.get(), 3)});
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
