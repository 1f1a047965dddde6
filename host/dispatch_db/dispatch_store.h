#pragma once
// The dispatch database behind the substitute engine DispatchDB.dll: the
// SQLite backend of the approvals (host/store/approval_store.h), the root's
// own. `vorn-host approve` records files; the engine answers the module's
// GetSendCount queries from the same database.

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/framework_root.h"
#include "host/common/sqlite_database.h"
#include "host/store/approval_store.h"

namespace vorn_host {

// <base directory>/dlp/dispatch.db
std::string DispatchDatabasePath(const FrameworkSettings& settings);
// <base directory>/dlp/x86/DispatchDB.dll, the engine over it.
std::string DispatchEnginePath(const FrameworkSettings& settings);

class DispatchStore final : public ApprovalStore {
 public:
  // Opens or creates the database; false with `error` set on failure.
  bool Open(const std::string& databasePath, std::string& error);
  // Opens an existing database for reading only (List, SendCount); false
  // with `missing` set when there is none.
  bool OpenReadOnly(const std::string& databasePath, bool& missing, std::string& error);
  // Opens an existing database for the engine's queries, which wait at
  // most `busyMilliseconds` for another process's lock; false with
  // `missing` set when there is none. Never creates one.
  bool OpenForQueries(const std::string& databasePath, int busyMilliseconds, bool& missing, std::string& error);

  // Records the file's fingerprint with a send count of 1, or counts one more
  // send of a fingerprint already known. `recorded` is the row afterwards.
  bool RecordFile(const std::string& filePath, FingerprintRecord& recorded, std::string& error) override;

  // Removes the fingerprint of the file's content; `removed` is how many
  // rows went (0: it was not approved).
  bool RemoveFile(const std::string& filePath, int& removed, std::string& error) override;
  // Removes every fingerprint whose head digest is `head` (as --list shows it).
  bool RemoveHead(const std::string& head, int& removed, std::string& error) override;

  // Every recorded fingerprint, oldest first.
  bool List(std::vector<FingerprintRecord>& records, std::string& error) const override;
  // How many fingerprints are recorded.
  bool CountApprovals(int64_t& count, std::string& error) const;

  // The engine's answer for a query: the summed send count of the
  // fingerprints that start with the digests given (null for a digest not
  // given), 0 when none does, -1 when the database cannot answer. The query
  // is prepared once per store; each answer reads the latest committed state.
  int32_t SendCount(const char* head, uint32_t headLength, const char* middle, uint32_t middleLength, const char* tail,
                    uint32_t tailLength);
  // Why the last answer was -1: SQLite's primary result code (SQLITE_BUSY,
  // SQLITE_CORRUPT...), SQLITE_MISUSE for a query without head digest.
  int LastFailure() const { return lastFailure_; }

 private:
  bool Find(const FingerprintRecord& key, FingerprintRecord& found, std::string& error) const;
  bool RunChange(const char* sql, const std::vector<std::string>& values, int& changed, std::string& error);

  SqliteDatabase database_;
  // Declared after the database: finalised before it is closed.
  SqliteStatement sendCount_;
  int lastFailure_ = SQLITE_OK;
};

}  // namespace vorn_host
