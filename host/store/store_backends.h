#pragma once
// The root's stores opened on the backend its [store] settings choose: the
// commands use these, so that each works alike on SQLite and PostgreSQL.

#include <memory>
#include <string>

#include "host/store/approval_store.h"
#include "host/store/policy_follower.h"

namespace vorn_host {

// The approvals for writing (creating the SQLite database when missing);
// `where` names them for the command's lines. Null with `error` set.
std::unique_ptr<ApprovalStore> OpenApprovalStore(const std::string& root, std::string& where, std::string& error);

// With the PostgreSQL backend: the newest pushed policy taken into the
// root's policy file now (waiting at most a deadline), and a follower that
// keeps it so; null on SQLite, or with `error` set when the settings are
// unusable. An unreachable database is logged, and the file kept.
std::unique_ptr<PolicyFollower> FollowSharedPolicy(const std::string& root, std::string& error);

}  // namespace vorn_host
