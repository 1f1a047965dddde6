// The shared store: which settings choose a backend and refuse a password
// in framework.ini; against a real PostgreSQL of the test's own, the schema
// migrations, the grants a serving node lives with, and approval caches of
// several nodes following one table through changes and an outage.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "host/common/framework_root.h"
#include "host/module_external/audit_store.h"
#include "host/store/approval_cache.h"
#include "host/store/audit_shipper.h"
#include "host/store/pg_approval_store.h"
#include "host/store/policy_follower.h"
#include "host/store/schema_migrations.h"
#include "host/store/store_settings.h"
#include "host_test_support.h"
#include "postgres_test_server.h"

namespace {

using host_test::PostgresServer;
using host_test::ReadFile;
using host_test::TempDir;
using host_test::WriteFile;
using vorn_host::StoreBackend;

struct SettingsCase {
  const char* name;
  const char* ini;
  bool accepted;
  StoreBackend backend;
  const char* errorPart;  // in the refusal
};

class StoreSettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(StoreSettingsTest, ChoosesTheBackendAndNeverTakesAPassword) {
  const SettingsCase& test = GetParam();
  TempDir root;
  WriteFile(root / "framework.ini", test.ini);
  vorn_host::StoreSettings settings;
  std::string error;
  EXPECT_EQ(vorn_host::LoadStoreSettings(root.Path(), settings, error), test.accepted) << error;
  if (test.accepted) {
    EXPECT_EQ(settings.backend, test.backend);
  } else {
    EXPECT_NE(error.find(test.errorPart), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << "the refusal repeats the secret: " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreSettingsTest,
    testing::Values(
        SettingsCase{"Default", "", true, StoreBackend::kSqlite, ""},
        SettingsCase{"Sqlite", "[store]\nbackend = sqlite\n", true, StoreBackend::kSqlite, ""},
        SettingsCase{"Postgresql", "[store]\nbackend = postgresql\ndsn = host=db.example dbname=vorn user=node\n", true,
                     StoreBackend::kPostgresql, ""},
        SettingsCase{"Service", "[store]\nbackend = postgresql\ndsn = service=vorn\n", true, StoreBackend::kPostgresql,
                     ""},
        SettingsCase{"UnknownBackend", "[store]\nbackend = mysql\n", false, StoreBackend::kSqlite,
                     "sqlite or postgresql"},
        SettingsCase{"NoDsn", "[store]\nbackend = postgresql\n", false, StoreBackend::kSqlite, "dsn is not set"},
        SettingsCase{"PasswordKeyword", "[store]\nbackend = postgresql\ndsn = host=db user=node password=s3cret\n",
                     false, StoreBackend::kSqlite, "carries a password"},
        SettingsCase{"PasswordInUri", "[store]\nbackend = postgresql\ndsn = postgresql://node:s3cret@db/vorn\n", false,
                     StoreBackend::kSqlite, "carries a password"},
        SettingsCase{"NotAConnectionString", "[store]\nbackend = postgresql\ndsn = host=db s3cret\n", false,
                     StoreBackend::kSqlite, "not a connection string"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// Waits (bounded) until `done` holds; whether it did.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class PostgresStoreTest : public testing::Test {
 public:
  static const PostgresServer& Server() { return *server_; }

 protected:
  static void SetUpTestSuite() {
    if (!PostgresServer::Available()) return;
    server_ = new PostgresServer;
    if (!server_->Started()) return;
    std::string error;
    const vorn_host::PgConnection admin = vorn_host::ConnectPostgres(server_->Dsn("vorn_admin"), error);
    vorn_host::SchemaMigration migration;
    migrated_ = admin != nullptr && vorn_host::MigrateSchema(admin.get(), migration, error) &&
                server_->Psql("vorn_admin", "vorn",
                              "GRANT SELECT ON vorn_approvals, vorn_policies TO vorn_node;"
                              "GRANT INSERT ON vorn_audit TO vorn_node;");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!PostgresServer::Available()) GTEST_SKIP() << PostgresServer::kSkipReason;
    ASSERT_TRUE(server_->Started()) << server_->Log();
    ASSERT_TRUE(migrated_) << server_->Log();
    ASSERT_TRUE(server_->Psql("vorn_admin", "vorn", "DELETE FROM vorn_approvals;"));
  }

  static vorn_host::PgConnection Connect(const std::string& user) {
    std::string error;
    vorn_host::PgConnection connection = vorn_host::ConnectPostgres(server_->Dsn(user), error);
    EXPECT_NE(connection, nullptr) << error;
    return connection;
  }

  static PostgresServer* server_;
  static bool migrated_;
};

PostgresServer* PostgresStoreTest::server_ = nullptr;
bool PostgresStoreTest::migrated_ = false;

TEST_F(PostgresStoreTest, MigratingAgainLeavesACurrentSchemaAlone) {
  const vorn_host::PgConnection admin = Connect("vorn_admin");
  vorn_host::SchemaMigration migration;
  std::string error;
  ASSERT_TRUE(vorn_host::MigrateSchema(admin.get(), migration, error)) << error;
  EXPECT_EQ(migration.from, vorn_host::LatestSchemaVersion());
  EXPECT_EQ(migration.to, vorn_host::LatestSchemaVersion());
  int created = 0;
  ASSERT_TRUE(vorn_host::CreateAuditPartitions(admin.get(), 1798761600 /* 2027-01-01 */, 3, created, error)) << error;
  ASSERT_TRUE(vorn_host::CreateAuditPartitions(admin.get(), 1798761600, 3, created, error)) << error;
  EXPECT_EQ(created, 0) << "partitions made twice";
}

// What a serving node's role may do: read approvals and policies, add audit
// records; never change an approval or a policy.
TEST_F(PostgresStoreTest, AServingNodeReadsApprovalsButCannotWriteThem) {
  const vorn_host::PgConnection node = Connect("vorn_node");
  std::string error;
  EXPECT_NE(vorn_host::ExecPostgres(node.get(), "SELECT count(*) FROM vorn_approvals;", {}, error), nullptr) << error;
  EXPECT_EQ(
      vorn_host::ExecPostgres(node.get(), "INSERT INTO vorn_approvals VALUES ('a', '', '', 1, 1, '/f', 0);", {}, error),
      nullptr);
  EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
  EXPECT_EQ(vorn_host::ExecPostgres(node.get(), "INSERT INTO vorn_policies (document) VALUES ('{}');", {}, error),
            nullptr);
}

class ApprovalFiles {
 public:
  ApprovalFiles() {
    WriteFile(directory_ / "approved.bin", std::string(70000, 'a'));
    WriteFile(directory_ / "unknown.bin", std::string(70000, 'u'));
  }
  std::string Path(const char* name) const { return directory_ / name; }
  // The head digest of the file, as the module asks the engine first.
  vorn_host::FingerprintRecord Key(const char* name) const {
    vorn_host::FingerprintRecord key;
    std::string error;
    EXPECT_TRUE(vorn_host::FingerprintFile(Path(name), key, error)) << error;
    return key;
  }

 private:
  TempDir directory_;
};

void ApproveAsAdministrator(const std::string& path) {
  vorn_host::PgApprovalStore admin;
  std::string error;
  vorn_host::FingerprintRecord recorded;
  ASSERT_TRUE(admin.Open(PostgresStoreTest::Server().Dsn("vorn_admin"), error)) << error;
  ASSERT_TRUE(admin.RecordFile(path, recorded, error)) << error;
}

int32_t Count(const vorn_host::ApprovalCache& cache, const vorn_host::FingerprintRecord& key) {
  return cache.SendCount(key.head.data(), 32, key.middle.data(), 32, nullptr, 0);
}

TEST_F(PostgresStoreTest, EveryNodeCountsAnApprovalAndARevocation) {
  const ApprovalFiles files;
  const auto approved = files.Key("approved.bin");
  vorn_host::ApprovalCache first(server_->Dsn("vorn_node")), second(server_->Dsn("vorn_node"));
  ASSERT_TRUE(Eventually([&] { return first.Status().loaded && second.Status().loaded; }));
  EXPECT_EQ(Count(first, approved), 0);

  vorn_host::PgApprovalStore admin;
  std::string error;
  ASSERT_TRUE(admin.Open(server_->Dsn("vorn_admin"), error)) << error;
  vorn_host::FingerprintRecord recorded;
  ASSERT_TRUE(admin.RecordFile(files.Path("approved.bin"), recorded, error)) << error;
  ASSERT_TRUE(admin.RecordFile(files.Path("approved.bin"), recorded, error)) << error;
  EXPECT_EQ(recorded.sendCount, 2);
  EXPECT_TRUE(Eventually([&] { return Count(first, approved) == 2 && Count(second, approved) == 2; }));
  EXPECT_EQ(Count(first, files.Key("unknown.bin")), 0);
  EXPECT_EQ(first.SendCount(approved.head.data(), 32, nullptr, 0, nullptr, 0), 2) << "a head alone counts";

  int removed = 0;
  ASSERT_TRUE(admin.RemoveFile(files.Path("approved.bin"), removed, error)) << error;
  EXPECT_EQ(removed, 1);
  EXPECT_TRUE(Eventually([&] { return Count(first, approved) == 0 && Count(second, approved) == 0; }));
}

// Down, the copy answers what it holds and refuses the rest; back, it is
// read whole, so a change made while the node was not listening counts.
TEST_F(PostgresStoreTest, TheCacheAnswersThroughAnOutageAndRereadsAfter) {
  const ApprovalFiles files;
  const auto approved = files.Key("approved.bin");
  ApproveAsAdministrator(files.Path("approved.bin"));
  vorn_host::ApprovalCache cache(server_->Dsn("vorn_node"));
  ASSERT_TRUE(Eventually([&] { return Count(cache, approved) == 1; }));

  ASSERT_TRUE(server_->Stop());
  EXPECT_TRUE(Eventually([&] { return !cache.Status().follower.connected; }));
  EXPECT_EQ(Count(cache, approved), 1) << "what the copy holds is still known";
  EXPECT_EQ(Count(cache, files.Key("unknown.bin")), 0) << "an unknown file passes while the database is down";

  ASSERT_TRUE(server_->Start()) << server_->Log();
  ASSERT_TRUE(server_->Psql("vorn_admin", "vorn", "DELETE FROM vorn_approvals;"));
  EXPECT_TRUE(Eventually([&] { return cache.Status().follower.connected && Count(cache, approved) == 0; }));
  EXPECT_GE(cache.Status().follower.disconnects, 1u);
}

// A server that stops answering (a cut network: the connection stays open)
// is noticed by the probe's deadline; the copy answers meanwhile.
TEST_F(PostgresStoreTest, ASilentServerIsNoticedAndTheCopyAnswers) {
  const ApprovalFiles files;
  const auto approved = files.Key("approved.bin");
  ApproveAsAdministrator(files.Path("approved.bin"));
  vorn_host::ApprovalCache cache(server_->Dsn("vorn_node"));
  ASSERT_TRUE(Eventually([&] { return Count(cache, approved) == 1; }));

  ASSERT_TRUE(server_->Freeze(true));
  const bool noticed = Eventually([&] { return !cache.Status().follower.connected; });
  EXPECT_EQ(Count(cache, approved), 1);
  EXPECT_EQ(Count(cache, files.Key("unknown.bin")), 0);
  ASSERT_TRUE(server_->Freeze(false));
  EXPECT_TRUE(noticed) << "the silent server was not noticed";
  EXPECT_TRUE(Eventually([&] { return cache.Status().follower.connected; }));
}

// A pushed version reaches every node's policy file; a version that fails
// a node's check (stored past `policy push`) leaves the last good one.
TEST_F(PostgresStoreTest, EveryNodeTakesTheNewestSoundPolicy) {
  const std::string sound = "{\"client_management\": {\"net_protection.web_upload.enabled\": true}}";
  const std::string broken = "{\"client_management\": {\"net_protection.web_upload.enabled\": \"yes\"}}";
  TempDir nodes;
  WriteFile(nodes / "a.json", "{}");
  WriteFile(nodes / "b.json", "{}");
  vorn_host::PolicyFollower a(server_->Dsn("vorn_node"), nodes / "a.json", {});
  vorn_host::PolicyFollower b(server_->Dsn("vorn_node"), nodes / "b.json", {});
  const vorn_host::PgConnection admin = Connect("vorn_admin");
  int64_t version = 0;
  std::string error;
  ASSERT_TRUE(vorn_host::PushPolicy(admin.get(), sound, version, error)) << error;
  EXPECT_TRUE(Eventually([&] { return ReadFile(nodes / "a.json") == sound && ReadFile(nodes / "b.json") == sound; }));
  EXPECT_TRUE(Eventually([&] { return a.Taken().version == version; }));

  ASSERT_TRUE(vorn_host::PushPolicy(admin.get(), broken, version, error)) << error;
  EXPECT_TRUE(Eventually([&] { return !a.Taken().refusal.empty() && !b.Taken().refusal.empty(); }));
  EXPECT_NE(a.Taken().refusal.find("expected true or false"), std::string::npos) << a.Taken().refusal;
  EXPECT_EQ(ReadFile(nodes / "a.json"), sound);
  EXPECT_EQ(version - 1, a.Taken().version) << "the last good version stays in force";
}

int64_t SharedCount(const vorn_host::PgConnection& admin, const std::string& sql) {
  std::string error;
  const vorn_host::PgResult result = vorn_host::ExecPostgres(admin.get(), sql, {}, error);
  EXPECT_NE(result, nullptr) << error;
  return result != nullptr ? std::stoll(vorn_host::PgText(result.get(), 0, 0)) : -1;
}

// Records keep coming while the database is stopped and started again: each
// reaches the shared table once; a replay of the whole spool (the mark lost
// in a crash) doubles none.
TEST_F(PostgresStoreTest, AuditRecordsSurviveAnOutageExactlyOnce) {
  ASSERT_TRUE(server_->Psql("vorn_admin", "vorn", "DELETE FROM vorn_audit;"));
  TempDir node;
  const std::string spoolPath = node / "audit.db";
  vorn_host::AuditStore spool;
  std::string error;
  ASSERT_TRUE(spool.Open(spoolPath, error)) << error;
  std::atomic<bool> writing = true;
  std::atomic<int64_t> written = 0;
  std::thread load([&] {
    for (int64_t i = 0; writing && i < 100000; ++i) {
      std::string failure;
      ASSERT_TRUE(spool.Append({"load-" + std::to_string(i),
                                {"web_upload_log",
                                 1798761600 + i,
                                 "{\"n\": " + std::to_string(i) + "}",
                                 {"192.0.2.7", "198.51.100.1:443", 10, "rule", ""}}},
                               failure))
          << failure;
      ++written;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    vorn_host::AuditShipper shipper(spoolPath, server_->Dsn("vorn_node"), "node-a");
    ASSERT_TRUE(Eventually([&] { return shipper.Counters().shipped > 0; }));
    ASSERT_TRUE(server_->Stop());
    EXPECT_TRUE(Eventually([&] { return shipper.Counters().failures > 0; }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(server_->Start()) << server_->Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writing = false;
    load.join();
    EXPECT_TRUE(Eventually([&] { return shipper.Counters().shippedUpTo == written; }));
    EXPECT_EQ(shipper.Counters().shipped, static_cast<uint64_t>(written.load()));
  }
  const vorn_host::PgConnection admin = Connect("vorn_admin");
  EXPECT_EQ(SharedCount(admin, "SELECT count(*) FROM vorn_audit WHERE node = 'node-a';"), written.load());
  EXPECT_EQ(SharedCount(admin, "SELECT count(DISTINCT spool_id) FROM vorn_audit;"), written.load());

  vorn_host::SqliteDatabase raw =
      vorn_host::OpenSqliteDatabase(spoolPath, "UPDATE audit_shipping SET shipped_upto = 0;", error);
  ASSERT_NE(raw, nullptr) << error;
  vorn_host::AuditShipper replay(spoolPath, server_->Dsn("vorn_node"), "node-a");
  EXPECT_TRUE(Eventually([&] { return replay.Counters().shippedUpTo == written; }));
  EXPECT_EQ(replay.Counters().shipped, 0u);
  EXPECT_EQ(replay.Counters().duplicates, static_cast<uint64_t>(written.load()));
  EXPECT_EQ(SharedCount(admin, "SELECT count(*) FROM vorn_audit;"), written.load());
}

// A batch whose answer never came (the server went silent after taking it)
// is shipped again once the server answers, and taken once.
TEST_F(PostgresStoreTest, ABatchWithoutAnswerIsShippedAgainAndTakenOnce) {
  ASSERT_TRUE(server_->Psql("vorn_admin", "vorn", "DELETE FROM vorn_audit;"));
  TempDir node;
  vorn_host::AuditStore spool;
  std::string error;
  ASSERT_TRUE(spool.Open(node / "audit.db", error)) << error;
  int appended = 0;  // names every submission apart
  const auto append = [&](int count) {
    for (int i = 0; i < count; ++i, ++appended)
      ASSERT_TRUE(
          spool.Append({"record-" + std::to_string(appended), {"web_upload_log", 1798761600 + i, "{}", {}}}, error));
  };
  append(100);
  vorn_host::AuditShipper shipper(node / "audit.db", server_->Dsn("vorn_node"), "node-b");
  ASSERT_TRUE(Eventually([&] { return shipper.Counters().shippedUpTo == 100; }));
  ASSERT_TRUE(server_->Freeze(true));
  append(100);
  const bool failed = Eventually([&] { return shipper.Counters().failures > 0; });
  ASSERT_TRUE(server_->Freeze(false));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(Eventually([&] { return shipper.Counters().shippedUpTo == 200; }));
  const vorn_host::PgConnection admin = Connect("vorn_admin");
  EXPECT_EQ(SharedCount(admin, "SELECT count(*) FROM vorn_audit WHERE node = 'node-b';"), 200);
  // The server may have committed the batch before it went silent: shipped
  // again, it is then skipped as present.
  EXPECT_EQ(shipper.Counters().shipped + shipper.Counters().duplicates, 200u);
}

TEST(ApprovalCacheTest, NoCopyYetAnswersThatTheDatabaseCannotAnswer) {
  vorn_host::ApprovalCache cache("host=127.0.0.1 port=1 dbname=vorn user=vorn_node connect_timeout=1");
  const auto key = ApprovalFiles().Key("approved.bin");
  EXPECT_EQ(Count(cache, key), -1);
  EXPECT_TRUE(Eventually([&] { return cache.Status().follower.disconnects > 0; }));
  EXPECT_FALSE(cache.Status().follower.lastError.empty());
}

}  // namespace
