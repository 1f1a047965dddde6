#include "host/store/schema_migrations.h"

#include <cstdio>
#include <ctime>
#include <iterator>

#include "host/store/pg_connection.h"

namespace vorn_host {
namespace {

struct Migration {
  int version;
  const char* sql;
};

// Append only: a released migration never changes, a change is a new one.
constexpr Migration kMigrations[] = {
    {1,
     // Approvals: what `vorn-host approve` records; every change of the
     // table notifies the nodes, which re-read it into their caches.
     "CREATE TABLE vorn_approvals ("
     " head text NOT NULL, middle text NOT NULL, tail text NOT NULL,"
     " send_count bigint NOT NULL, size bigint NOT NULL, path text NOT NULL, recorded_at bigint NOT NULL,"
     " PRIMARY KEY (head, middle, tail));"
     "CREATE FUNCTION vorn_approvals_changed() RETURNS trigger LANGUAGE plpgsql AS"
     " $$ BEGIN PERFORM pg_notify('vorn_approvals', ''); RETURN NULL; END $$;"
     "CREATE TRIGGER vorn_approvals_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON vorn_approvals"
     " FOR EACH STATEMENT EXECUTE FUNCTION vorn_approvals_changed();"
     // Policies: every pushed document with its version; the newest counts.
     "CREATE TABLE vorn_policies ("
     " version bigserial PRIMARY KEY, document text NOT NULL,"
     " pushed_at timestamptz NOT NULL DEFAULT now(), pushed_by text NOT NULL DEFAULT current_user);"
     "CREATE FUNCTION vorn_policy_pushed() RETURNS trigger LANGUAGE plpgsql AS"
     " $$ BEGIN PERFORM pg_notify('vorn_policy', NEW.version::text); RETURN NULL; END $$;"
     "CREATE TRIGGER vorn_policy_pushed AFTER INSERT ON vorn_policies"
     " FOR EACH ROW EXECUTE FUNCTION vorn_policy_pushed();"
     // Audit records of every node, by month. A record is named by its node,
     // the node's spool and its number there: a replay cannot double it.
     "CREATE TABLE vorn_audit ("
     " node text NOT NULL, spool text NOT NULL, spool_id bigint NOT NULL,"
     " log_type text NOT NULL, received_at timestamptz NOT NULL, document text NOT NULL,"
     " client text NOT NULL, destination text NOT NULL, file_size bigint NOT NULL,"
     " rule text NOT NULL, head_digest text NOT NULL,"
     " UNIQUE (node, spool, spool_id, received_at)) PARTITION BY RANGE (received_at);"
     "CREATE TABLE vorn_audit_default PARTITION OF vorn_audit DEFAULT;"
     "CREATE INDEX vorn_audit_node_time ON vorn_audit (node, received_at);"},
};

bool RunScript(PGconn* connection, const char* sql, std::string& error) {
  const PgResult result(PQexec(connection, sql));
  const ExecStatusType status = result != nullptr ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  error = result != nullptr ? PQresultErrorMessage(result.get()) : PostgresError(connection);
  while (!error.empty() && error.back() == '\n') error.pop_back();
  return false;
}

bool Rollback(PGconn* connection, std::string& error, const std::string& context) {
  std::string ignored;
  RunScript(connection, "ROLLBACK;", ignored);
  error = context + error;
  return false;
}

}  // namespace

int LatestSchemaVersion() { return std::prev(std::end(kMigrations))->version; }

bool ReadSchemaVersion(PGconn* connection, int& version, std::string& error) {
  const PgResult result =
      ExecPostgres(connection, "SELECT CASE WHEN to_regclass('vorn_schema') IS NULL THEN 0 ELSE -1 END;", {}, error);
  if (result == nullptr) return false;
  version = 0;
  if (PgText(result.get(), 0, 0) == "0") return true;
  const PgResult found = ExecPostgres(connection, "SELECT COALESCE(max(version), 0) FROM vorn_schema;", {}, error);
  if (found == nullptr) return false;
  version = std::stoi(PgText(found.get(), 0, 0));
  return true;
}

bool MigrateSchema(PGconn* connection, SchemaMigration& migration, std::string& error) {
  if (!RunScript(connection, "CREATE TABLE IF NOT EXISTS vorn_schema (version integer PRIMARY KEY);", error))
    return false;
  if (!ReadSchemaVersion(connection, migration.from, error)) return false;
  migration.to = migration.from;
  for (const Migration& step : kMigrations) {
    if (step.version <= migration.to) continue;
    // The lock makes a second `store init` running at once wait and then
    // find the migration applied.
    int found = 0;
    if (!RunScript(connection, "BEGIN; LOCK TABLE vorn_schema IN EXCLUSIVE MODE;", error) ||
        !ReadSchemaVersion(connection, found, error))
      return Rollback(connection, error, "");
    if (found >= step.version) {
      migration.to = found;
      if (!RunScript(connection, "COMMIT;", error)) return false;
      continue;
    }
    const std::string version = std::to_string(step.version);
    if (!RunScript(connection, step.sql, error) ||
        ExecPostgres(connection, "INSERT INTO vorn_schema (version) VALUES ($1::integer);", {version}, error) ==
            nullptr ||
        !RunScript(connection, "COMMIT;", error))
      return Rollback(connection, error, "migration " + version + ": ");
    migration.to = step.version;
  }
  return true;
}

bool CreateAuditPartitions(PGconn* connection, long long now, int months, int& created, std::string& error) {
  const std::time_t seconds = static_cast<std::time_t>(now);
  std::tm start{};
  gmtime_r(&seconds, &start);
  int year = start.tm_year + 1900, month = start.tm_mon + 1;
  created = 0;
  for (int i = 0; i < months; ++i) {
    const int nextYear = month == 12 ? year + 1 : year, nextMonth = month == 12 ? 1 : month + 1;
    char name[64], sql[384];
    std::snprintf(name, sizeof name, "vorn_audit_y%04dm%02d", year, month);
    const PgResult exists = ExecPostgres(connection, "SELECT to_regclass($1) IS NOT NULL;", {name}, error);
    if (exists == nullptr) return false;
    if (PgText(exists.get(), 0, 0) != "t") {
      std::snprintf(sql, sizeof sql,
                    "CREATE TABLE %s PARTITION OF vorn_audit FOR VALUES FROM ('%04d-%02d-01 00:00+00') TO "
                    "('%04d-%02d-01 00:00+00');",
                    name, year, month, nextYear, nextMonth);
      if (!RunScript(connection, sql, error)) {
        error = name + std::string(": ") + error;
        return false;
      }
      ++created;
    }
    year = nextYear;
    month = nextMonth;
  }
  return true;
}

}  // namespace vorn_host
