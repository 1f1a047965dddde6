#pragma once
// The fleet's shared audit table read back for `vorn-host audit`: the
// records of every node (or of one), oldest first, in the shape of the
// local store's records with the node named.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module_external/audit_store.h"
#include "host/store/pg_connection.h"

namespace vorn_host {

struct SharedAuditQuery {
  std::string node;  // empty: every node
  std::optional<int64_t> since;
  std::optional<int64_t> until;
};

bool ReadSharedAudit(PGconn* connection, const SharedAuditQuery& query, std::vector<AuditRecord>& records,
                     std::string& error);

}  // namespace vorn_host
