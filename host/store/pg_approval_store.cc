#include "host/store/pg_approval_store.h"

namespace vorn_host {
namespace {

constexpr char kColumns[] = "head, middle, tail, send_count, size, path, recorded_at";

std::vector<FingerprintRecord> Rows(const PGresult* result) {
  std::vector<FingerprintRecord> records;
  for (int row = 0; row < PQntuples(result); ++row)
    records.push_back({PgText(result, row, 0), PgText(result, row, 1), PgText(result, row, 2),
                       std::stoll(PgText(result, row, 3)), std::stoll(PgText(result, row, 4)), PgText(result, row, 5),
                       std::stoll(PgText(result, row, 6))});
  return records;
}

}  // namespace

bool PgApprovalStore::Open(const std::string& dsn, std::string& error) {
  connection_ = ConnectPostgres(dsn, error);
  return connection_ != nullptr;
}

bool PgApprovalStore::RecordFile(const std::string& filePath, FingerprintRecord& recorded, std::string& error) {
  FingerprintRecord key;
  if (!FingerprintFile(filePath, key, error)) return false;
  const PgResult result = ExecPostgres(
      connection_.get(),
      std::string("INSERT INTO vorn_approvals (") + kColumns +
          ") VALUES ($1, $2, $3, 1, $4::bigint, $5, $6::bigint)"
          " ON CONFLICT (head, middle, tail) DO UPDATE SET send_count = vorn_approvals.send_count + 1,"
          " size = excluded.size, path = excluded.path, recorded_at = excluded.recorded_at RETURNING " +
          kColumns + ";",
      {key.head, key.middle, key.tail, std::to_string(key.size), key.path, std::to_string(key.recordedAt)}, error);
  if (result == nullptr) return false;
  recorded = Rows(result.get()).at(0);
  return true;
}

bool PgApprovalStore::Remove(const std::string& sql, const std::vector<std::string>& values, int& removed,
                             std::string& error) {
  const PgResult result = ExecPostgres(connection_.get(), sql, values, error);
  if (result == nullptr) return false;
  removed = std::stoi(PQcmdTuples(result.get()));
  return true;
}

bool PgApprovalStore::RemoveFile(const std::string& filePath, int& removed, std::string& error) {
  FingerprintRecord key;
  return FingerprintFile(filePath, key, error) &&
         Remove("DELETE FROM vorn_approvals WHERE head = $1 AND middle = $2 AND tail = $3;",
                {key.head, key.middle, key.tail}, removed, error);
}

bool PgApprovalStore::RemoveHead(const std::string& head, int& removed, std::string& error) {
  return Remove("DELETE FROM vorn_approvals WHERE head = $1;", {head}, removed, error);
}

bool PgApprovalStore::List(std::vector<FingerprintRecord>& records, std::string& error) const {
  return ReadApprovals(connection_.get(), std::chrono::steady_clock::now() + kPgDeadline, -1, records, error);
}

bool ReadApprovals(PGconn* connection, std::chrono::steady_clock::time_point deadline, int wake,
                   std::vector<FingerprintRecord>& records, std::string& error) {
  const PgResult result = ExecPostgresBy(
      connection, std::string("SELECT ") + kColumns + " FROM vorn_approvals ORDER BY recorded_at, head, middle, tail;",
      {}, deadline, wake, error);
  if (result == nullptr) return false;
  records = Rows(result.get());
  return true;
}

}  // namespace vorn_host
