// The shared store against the root's own SQLite files, in one run on a
// PostgreSQL server the bench starts itself (tests/host/postgres_test_server.h):
// approval lookups per second from the node's cache and from the dispatch
// database, and audit records per second shipped into PostgreSQL in group
// commits and written into SQLite by the audit writer's transactions.
//
// Usage: store_bench [FILES [LOOKUPS [RECORDS]]]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/dispatch_db/dispatch_store.h"
#include "host/module_external/audit_store.h"
#include "host/store/approval_cache.h"
#include "host/store/audit_shipper.h"
#include "host/store/pg_approval_store.h"
#include "host/store/schema_migrations.h"
#include "tests/host/postgres_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

template <typename Lookup>
double LookupsPerSecond(const std::vector<vorn_host::FingerprintRecord>& keys, size_t lookups, Lookup lookup) {
  std::mt19937 pick(7);
  int64_t found = 0;
  const auto start = Clock::now();
  for (size_t i = 0; i < lookups; ++i) {
    const vorn_host::FingerprintRecord& key = keys[pick() % keys.size()];
    found += lookup(key) > 0 ? 1 : 0;
  }
  const double rate = static_cast<double>(lookups) / Seconds(start);
  if (found != static_cast<int64_t>(lookups)) std::fprintf(stderr, "store_bench: a known file was not found\n");
  return rate;
}

std::vector<vorn_host::KeyedAuditRecord> Records(size_t count) {
  std::vector<vorn_host::KeyedAuditRecord> records;
  for (size_t i = 0; i < count; ++i)
    records.push_back({"bench-" + std::to_string(i),
                       {"web_upload_log",
                        1798761600 + static_cast<int64_t>(i),
                        R"({"fields": [0, "report.docx", "https://upload.example/"]})",
                        {"192.0.2.7", "198.51.100.1:443", 4096, "not approved", "0123456789abcdef0123456789abcdef"}}});
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const size_t lookups = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200000;
  const size_t recordCount = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 20000;
  if (!host_test::PostgresServer::Available()) {
    std::printf("store_bench: skipped, %s\n", host_test::PostgresServer::kSkipReason);
    return 0;
  }
  host_test::PostgresServer server;
  std::string error;
  const vorn_host::PgConnection admin = vorn_host::ConnectPostgres(server.Dsn("vorn_admin"), error);
  vorn_host::SchemaMigration migration;
  if (!server.Started() || admin == nullptr || !vorn_host::MigrateSchema(admin.get(), migration, error)) {
    std::fprintf(stderr, "store_bench: no server: %s\n%s", error.c_str(), server.Log().c_str());
    return 1;
  }

  host_test::TempDir work;
  vorn_host::DispatchStore sqlite;
  vorn_host::PgApprovalStore shared;
  if (!sqlite.Open(work / "dispatch.db", error) || !shared.Open(server.Dsn("vorn_admin"), error)) {
    std::fprintf(stderr, "store_bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<vorn_host::FingerprintRecord> keys;
  for (size_t i = 0; i < files; ++i) {
    const std::string path = work / ("file-" + std::to_string(i));
    host_test::WriteFile(path, std::string(2048, 'x') + std::to_string(i));
    vorn_host::FingerprintRecord recorded;
    if (!sqlite.RecordFile(path, recorded, error) || !shared.RecordFile(path, recorded, error)) {
      std::fprintf(stderr, "store_bench: %s\n", error.c_str());
      return 1;
    }
    keys.push_back(recorded);
  }
  vorn_host::ApprovalCache cache(server.Dsn("vorn_admin"));
  for (int i = 0; i < 500 && cache.Status().fingerprints < files; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto ask = [](auto& store) {
    return [&store](const vorn_host::FingerprintRecord& key) {
      return store.SendCount(key.head.data(), 32, key.middle.data(), 32, nullptr, 0);
    };
  };
  const double fromSqlite = LookupsPerSecond(keys, lookups, ask(sqlite));
  const double fromCache = LookupsPerSecond(keys, lookups, ask(cache));
  std::printf("approval lookups/s, %zu files: cache %.0f, SQLite %.0f, cache / SQLite %.1f\n", files, fromCache,
              fromSqlite, fromCache / fromSqlite);

  const std::vector<vorn_host::KeyedAuditRecord> records = Records(recordCount);
  vorn_host::AuditStore spool;
  if (!spool.Open(work / "audit.db", error)) return 1;
  auto start = Clock::now();
  for (size_t done = 0; done < records.size(); done += 512) {
    const std::vector<vorn_host::KeyedAuditRecord> batch(
        records.begin() + static_cast<std::ptrdiff_t>(done),
        records.begin() + static_cast<std::ptrdiff_t>(std::min(done + 512, records.size())));
    if (!spool.AppendAll(batch, error)) return 1;
  }
  const double intoSqlite = static_cast<double>(records.size()) / Seconds(start);
  start = Clock::now();
  double intoPostgres = 0;
  {
    vorn_host::AuditShipper shipper(work / "audit.db", server.Dsn("vorn_admin"), "bench");
    while (shipper.Counters().shippedUpTo < static_cast<int64_t>(records.size()) && Seconds(start) < 120)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    intoPostgres = static_cast<double>(shipper.Counters().shipped) / Seconds(start);
  }
  std::printf(
      "audit records/s, %zu records: PostgreSQL (shipped, group commit) %.0f, SQLite (writer batches) %.0f, "
      "PostgreSQL / SQLite %.2f\n",
      records.size(), intoPostgres, intoSqlite, intoPostgres / intoSqlite);
  return 0;
}
