#pragma once
// The schema of the shared store in PostgreSQL, as numbered migrations
// (schema_migrations.cc) applied in order, each in one transaction with the
// version it reaches, so that `vorn-host store init` run again migrates an
// older schema and does nothing to a current one. The database, its roles
// and their grants are the DBA's (host/README.md).

#include <libpq-fe.h>

#include <string>

namespace vorn_host {

// The version the last migration reaches.
int LatestSchemaVersion();

struct SchemaMigration {
  int from = 0;  // the version found
  int to = 0;    // the version left
};

// Applies every migration above the database's version; false with `error`
// set (and that migration rolled back) on failure.
bool MigrateSchema(PGconn* connection, SchemaMigration& migration, std::string& error);

// Creates the monthly partitions of the audit table from the month of
// `now` for `months` months, those missing; `created` counts them.
bool CreateAuditPartitions(PGconn* connection, long long now, int months, int& created, std::string& error);

// The database's schema version, 0 before the first migration; false when
// it cannot be read.
bool ReadSchemaVersion(PGconn* connection, int& version, std::string& error);

}  // namespace vorn_host
