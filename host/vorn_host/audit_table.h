#pragma once
// The audit records of module.framework.external as a table: when each came,
// its type and, for the module's web upload records, the verdict, the file
// and the URL that its document's fields carry.

#include <ostream>
#include <string>
#include <vector>

#include "host/module_external/audit_store.h"

namespace vorn_host {

// One row per record; the fields a document does not carry (or one that is
// not such a document) show as "-".
void PrintAuditTable(std::ostream& out, const std::vector<AuditRecord>& records);

// The records of the root's audit database (none when there is no database
// yet: reading never creates one); false after printing the failure.
bool ReadAuditRecords(const std::string& root, std::vector<AuditRecord>& records);

}  // namespace vorn_host
