#pragma once
// Approvals in the shared PostgreSQL table vorn_approvals, for `vorn-host
// approve` on any node; each change notifies every node's approval cache.

#include "host/store/approval_store.h"
#include "host/store/pg_connection.h"

namespace vorn_host {

class PgApprovalStore final : public ApprovalStore {
 public:
  bool Open(const std::string& dsn, std::string& error);

  bool RecordFile(const std::string& filePath, FingerprintRecord& recorded, std::string& error) override;
  bool RemoveFile(const std::string& filePath, int& removed, std::string& error) override;
  bool RemoveHead(const std::string& head, int& removed, std::string& error) override;
  bool List(std::vector<FingerprintRecord>& records, std::string& error) const override;

 private:
  bool Remove(const std::string& sql, const std::vector<std::string>& values, int& removed, std::string& error);

  PgConnection connection_;
};

// Every approval (the rows of vorn_approvals), read over `connection`
// within `deadline`; false with `error` set.
bool ReadApprovals(PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake,
                   std::vector<FingerprintRecord>& records, std::string& error);

}  // namespace vorn_host
