#pragma once
// The audit records of module.framework.external as a table: when each came,
// its type, the client and, for the module's web upload records, the
// verdict, the file, its size, the rule that decided and the URL.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/module_external/audit_store.h"

namespace vorn_host {

// One row per record; the fields a document does not carry (or one that is
// not such a document) show as "-".
void PrintAuditTable(std::ostream& out, const std::vector<AuditRecord>& records);

// The records of an audit database (none when there is no database yet:
// reading never creates one); false after printing the failure.
bool ReadAuditRecords(const std::string& databasePath, std::vector<AuditRecord>& records);

// Which records a listing keeps: received within [since, until], with the
// result given ("allowed" or "forbidden").
struct AuditFilter {
  std::optional<int64_t> since;
  std::optional<int64_t> until;
  std::string result;

  bool Keeps(const AuditRecord& record) const;
};

// A time for --since and --until, in seconds since the epoch: "2026-05-01"
// (local midnight), "2026-05-01 14:03[:07]" (local), "2026-05-01T14:03:07Z"
// (UTC) or "@1777644187".
std::optional<int64_t> ParseAuditTime(const std::string& text);

}  // namespace vorn_host
