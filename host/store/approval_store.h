#pragma once
// The approvals that `vorn-host approve` records: the fingerprints of the
// files that may leave, each with its send count. One interface, with the
// root's SQLite dispatch database (host/dispatch_db/dispatch_store.h) and a
// shared PostgreSQL table (pg_approval_store.h) behind it.
//
// A fingerprint is the module's own (outcome/file_fingerprint.h): the digest
// of the head, of the middle and of the tail; a query names the digests so
// far, and the count is the sum over the files whose fingerprint starts with
// them.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn_host {

struct FingerprintRecord {
  std::string head;    // digests, 32 lower-case hexadecimal digits;
  std::string middle;  // empty when the file has no such stretch
  std::string tail;
  int64_t sendCount = 0;
  int64_t size = 0;
  std::string path;        // the file as last recorded
  int64_t recordedAt = 0;  // seconds since the epoch
};

class ApprovalStore {
 public:
  virtual ~ApprovalStore() = default;

  // Records the file's fingerprint with a send count of 1, or counts one more
  // send of a fingerprint already known. `recorded` is the row afterwards.
  virtual bool RecordFile(const std::string& filePath, FingerprintRecord& recorded, std::string& error) = 0;
  // Removes the fingerprint of the file's content; `removed` is how many
  // rows went (0: it was not approved).
  virtual bool RemoveFile(const std::string& filePath, int& removed, std::string& error) = 0;
  // Removes every fingerprint whose head digest is `head` (as --list shows it).
  virtual bool RemoveHead(const std::string& head, int& removed, std::string& error) = 0;
  // Every recorded fingerprint, oldest first.
  virtual bool List(std::vector<FingerprintRecord>& records, std::string& error) const = 0;
};

// The fingerprint, size, absolute path and time of recording of a file;
// false with `error` set when it cannot be read or is empty.
bool FingerprintFile(const std::string& filePath, FingerprintRecord& key, std::string& error);

// A summed send count as the engine's 32-bit answer, capped.
int32_t CappedSendCount(int64_t count);

}  // namespace vorn_host
