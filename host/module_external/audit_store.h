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

// What the host knows of the request a record is about, beyond the
// module's document; empty (size -1) where it knows nothing.
struct AuditContext {
  std::string client;       // the client's address
  std::string destination;  // ADDRESS:PORT the request was going to
  int64_t fileSize = -1;    // of the file that decided the request
  std::string rule;         // the rule that decided it (RuleName)
  std::string headDigest;   // MD5 of the file's first 1024 bytes, when the engine was asked
};

struct AuditRecord {
  int64_t id = 0;
  std::string logType;
  int64_t receivedAt = 0;  // seconds since the epoch
  std::string document;    // UTF-8 JSON, as submitted
  AuditContext context;
  std::string node = {};  // the node that judged it, in a fleet's shared store
};

// A record on its way to the database.
struct PendingAuditRecord {
  std::string logType;
  int64_t receivedAt = 0;
  std::string document;
  AuditContext context;
};

// A record with the name of its submission, unique across every writer of
// the database: a record whose submission is stored already is not stored
// again, so that a batch retried after a commit that reported failure but
// reached the disk is not stored twice.
struct KeyedAuditRecord {
  std::string submission;
  PendingAuditRecord record;
};

// What a commit survives: a process crash (written to the write-ahead log,
// which the operating system keeps), or a power loss too (the log synced to
// the disk at every commit).
enum class AuditDurability { kProcessCrash, kPowerLoss };

// Set by the host, it names the database instead of framework.ini (the
// separate store of replayed requests).
inline constexpr char kAuditDatabaseVariable[] = "VORN_HOST_AUDIT_DATABASE";

// The audit database: VORN_HOST_AUDIT_DATABASE when set, else framework.ini
// [audit] database (default audit.db under the root).
std::string AuditDatabasePath(const std::string& root);
// The separate store of requests that `replay` and `run` judge (unless they
// are told to record into the root's audit database): replay-audit.db under the root.
std::string ReplayAuditDatabasePath(const std::string& root);

class AuditStore {
 public:
  // Opens or creates the database; false with `error` set on failure.
  // `vfs`: the SQLite VFS to open it with, empty for the default.
  bool Open(const std::string& databasePath, std::string& error,
            AuditDurability durability = AuditDurability::kProcessCrash, const std::string& vfs = {});
  // Opens an existing database for reading only (List); false with
  // `missing` set when there is none.
  bool OpenReadOnly(const std::string& databasePath, bool& missing, std::string& error);
  bool IsOpen() const { return database_ != nullptr; }
  void Close() {
    insert_.reset();  // a statement goes before its connection
    database_.reset();
  }
  bool Append(const KeyedAuditRecord& record, std::string& error);
  // Every record in one transaction: all are stored or none.
  template <typename Records>
  bool AppendAll(const Records& records, std::string& error) {
    if (!Execute("BEGIN IMMEDIATE;", error)) return false;
    for (const KeyedAuditRecord& record : records)
      if (!Append(record, error)) {
        std::string ignored;
        Execute("ROLLBACK;", ignored);
        return false;
      }
    return Execute("COMMIT;", error);
  }
  // Every record, in the order received.
  bool List(std::vector<AuditRecord>& records, std::string& error) const;
  // At most `limit` records after the one numbered `afterId`, in order.
  bool ListAfter(int64_t afterId, int64_t limit, std::vector<AuditRecord>& records, std::string& error) const;

 private:
  bool Execute(const char* sql, std::string& error);

  SqliteDatabase database_;
  SqliteStatement insert_;  // prepared once per connection
};

// One JSON object per line: "id", "type", "received_at", "node" (when known), what the host knew
// ("client", "destination", "file_size", "rule", "head_digest", each when
// known) and "document" (the submitted document itself, or its text when it
// is not JSON).
void WriteJsonLines(const std::vector<AuditRecord>& records, std::ostream& out);

}  // namespace vorn_host
