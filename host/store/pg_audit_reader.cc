#include "host/store/pg_audit_reader.h"

namespace vorn_host {

bool ReadSharedAudit(PGconn* connection, const SharedAuditQuery& query, std::vector<AuditRecord>& records,
                     std::string& error) {
  const auto bound = [](const std::optional<int64_t>& time, int64_t otherwise) {
    return std::to_string(time.value_or(otherwise));
  };
  const PgResult result =
      ExecPostgres(connection,
                   "SELECT spool_id, log_type, extract(epoch FROM received_at)::bigint, document, client, destination,"
                   " file_size, rule, head_digest, node FROM vorn_audit"
                   " WHERE ($1 = '' OR node = $1) AND received_at >= to_timestamp($2::bigint)"
                   " AND received_at <= to_timestamp($3::bigint) ORDER BY received_at, node, spool, spool_id;",
                   {query.node, bound(query.since, 0), bound(query.until, 253402300799 /* 9999-12-31 */)}, error);
  if (result == nullptr) return false;
  records.clear();
  const PGresult* rows = result.get();
  for (int row = 0; row < PQntuples(rows); ++row) {
    const auto text = [rows, row](int column) { return PgText(rows, row, column); };
    records.push_back({std::stoll(text(0)),
                       text(1),
                       std::stoll(text(2)),
                       text(3),
                       {text(4), text(5), std::stoll(text(6)), text(7), text(8)},
                       text(9)});
  }
  return true;
}

}  // namespace vorn_host
