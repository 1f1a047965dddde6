#pragma once
// The audit records that the substitute audit report service received, in
// an SQLite database (framework.ini [audit] database, default audit.db under
// the root): log type, time of receipt and the document as submitted.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/common/sqlite_database.h"

namespace vorn_host {

struct AuditRecord {
  int64_t id = 0;
  std::string logType;
  int64_t receivedAt = 0;  // seconds since the epoch
  std::string document;    // UTF-8 JSON, as submitted
};

std::string AuditDatabasePath(const std::string& root);

class AuditStore {
 public:
  // Opens or creates the database; false with `error` set on failure.
  bool Open(const std::string& databasePath, std::string& error);
  // Opens an existing database for reading only (List); false with
  // `missing` set when there is none.
  bool OpenReadOnly(const std::string& databasePath, bool& missing, std::string& error);
  bool Append(const std::string& logType, int64_t receivedAt, const std::string& document, std::string& error);
  // Every record, in the order received.
  bool List(std::vector<AuditRecord>& records, std::string& error) const;

 private:
  SqliteDatabase database_;
};

// One JSON object per line: "id", "type", "received_at" and "document" (the
// submitted document itself, or its text when it is not JSON).
void WriteJsonLines(const std::vector<AuditRecord>& records, std::ostream& out);

}  // namespace vorn_host
