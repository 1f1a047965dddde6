#pragma once
// The root's stores opened on the backend its [store] settings choose: the
// commands use these, so that each works alike on SQLite and PostgreSQL.

#include <memory>
#include <string>

#include "host/store/approval_store.h"

namespace vorn_host {

// The approvals for writing (creating the SQLite database when missing);
// `where` names them for the command's lines. Null with `error` set.
std::unique_ptr<ApprovalStore> OpenApprovalStore(const std::string& root, std::string& where, std::string& error);

}  // namespace vorn_host
