// The store commands as an administrator runs them: on the root's SQLite
// files (store init makes them, policy push replaces the policy file only
// with a file that passes the check), with settings that cannot be used
// (refused with the reason, never with the secret), and against a real
// PostgreSQL of the test's own: store init migrating once, approve and
// policy push writing the shared tables.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/host/postgres_test_server.h"
#include "tests/host/vorn_host_runner.h"

namespace host_test {
namespace {

constexpr char kSoundPolicy[] = R"({"client_management": {"net_protection.web_upload.enabled": true}})";
constexpr char kBrokenPolicy[] = R"({"client_management": {"net_protection.web_upload.enabled": "yes"}})";

class VornHostStoreTest : public VornHostTest {
 protected:
  void UseStore(const std::string& root, const std::string& section) {
    WriteFile(root + "/framework.ini", ReadFile(root + "/framework.ini") + "\n" + section);
  }
};

TEST_F(VornHostStoreTest, OnSqlitePushReplacesThePolicyFileOnlyWithASoundOne) {
  const std::string root = InitRoot(true);
  const Outcome init = Run({"store", "init", "--root", root});
  EXPECT_EQ(init.exitCode, 0) << init.err;
  EXPECT_NE(init.out.find("store: sqlite"), std::string::npos) << init.out;
  EXPECT_TRUE(std::filesystem::exists(root + "/audit.db"));

  WriteFile(scratch_ / "broken.json", kBrokenPolicy);
  const std::string before = ReadFile(root + "/base/policy.json");
  const Outcome refused = Run({"policy", "push", scratch_ / "broken.json", "--root", root});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("nothing pushed"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(root + "/base/policy.json"), before);

  WriteFile(scratch_ / "sound.json", kSoundPolicy);
  const Outcome pushed = Run({"policy", "push", scratch_ / "sound.json", "--root", root});
  EXPECT_EQ(pushed.exitCode, 0) << pushed.err;
  EXPECT_EQ(ReadFile(root + "/base/policy.json"), kSoundPolicy);

  EXPECT_EQ(Run({"audit", "--node", "gw1", "--root", root}).exitCode, 2) << "--node needs the shared store";
}

// Every command that needs the store refuses settings it cannot use, and
// never repeats a password.
TEST_F(VornHostStoreTest, UnusableStoreSettingsAreRefusedByEveryCommand) {
  const std::string root = InitRoot(true);
  UseStore(root, "[store]\nbackend = postgresql\ndsn = host=db.example user=node password=s3cret\n");
  WriteFile(scratch_ / "file.bin", "approved?");
  WriteFile(scratch_ / "sound.json", kSoundPolicy);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"store", "init"},
                                             {"approve", scratch_ / "file.bin"},
                                             {"approve", "--list"},
                                             {"policy", "push", scratch_ / "sound.json"},
                                             {"audit"}}) {
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), {"--root", root});
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << command[0] << ": a settings file refused";
    EXPECT_NE(outcome.err.find("carries a password"), std::string::npos) << command[0] << ": " << outcome.err;
    EXPECT_EQ((outcome.out + outcome.err).find("s3cret"), std::string::npos) << command[0];
  }
}

TEST_F(VornHostStoreTest, OnPostgresqlTheCommandsWriteTheSharedTables) {
  if (!PostgresServer::Available()) GTEST_SKIP() << PostgresServer::kSkipReason;
  PostgresServer server;
  ASSERT_TRUE(server.Started()) << server.Log();
  const std::string root = InitRoot(true);
  // The connection named by a service file, as a DBA would hand it out.
  std::string service = "[vorn]\n" + server.Dsn("vorn_admin") + "\n";
  for (char& c : service)
    if (c == ' ') c = '\n';
  WriteFile(scratch_ / "pg_service.conf", service);
  setenv("PGSERVICEFILE", (scratch_ / "pg_service.conf").c_str(), 1);
  UseStore(root, "[store]\nbackend = postgresql\ndsn = service=vorn\n");

  const Outcome first = Run({"store", "init", "--root", root});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("(from 0), 13 audit partitions created"), std::string::npos) << first.out;
  const Outcome again = Run({"store", "init", "--root", root});
  EXPECT_NE(again.out.find("(current), 0 audit partitions created"), std::string::npos) << again.out;

  WriteFile(scratch_ / "file.bin", "approved on every node");
  const Outcome approved = Run({"approve", scratch_ / "file.bin", "--root", root});
  EXPECT_EQ(approved.exitCode, 0) << approved.err;
  EXPECT_NE(approved.out.find("into the shared approvals in PostgreSQL: 1 new"), std::string::npos) << approved.out;
  const Outcome listed = Run({"approve", "--list", "--root", root});
  EXPECT_NE(listed.out.find("file.bin"), std::string::npos) << listed.out;

  WriteFile(scratch_ / "sound.json", kSoundPolicy);
  const Outcome pushed = Run({"policy", "push", scratch_ / "sound.json", "--root", root});
  EXPECT_NE(pushed.out.find("pushed as version 1"), std::string::npos) << pushed.out << pushed.err;
  const Outcome audit = Run({"audit", "--node", "gw1", "--root", root});
  EXPECT_EQ(audit.exitCode, 0) << audit.err;
  EXPECT_NE(audit.out.find("shared audit table: 0 records"), std::string::npos) << audit.out;

  // A role with a password reads through the password file the DSN names.
  ASSERT_TRUE(server.RequirePassword("vorn_reader", "p4ss-in-the-passfile"));
  ASSERT_TRUE(server.Psql("vorn_admin", "vorn", "GRANT SELECT ON vorn_approvals TO vorn_reader;"));
  const std::string reader = scratch_ / "reader";
  ASSERT_EQ(Run({"init", reader}).exitCode, 0);
  const std::string passfile = scratch_ / "pgpass";
  UseStore(reader,
           "[store]\nbackend = postgresql\ndsn = " + server.Dsn("vorn_reader") + " passfile=" + passfile + "\n");
  const Outcome refused = Run({"approve", "--list", "--root", reader});
  EXPECT_EQ(refused.exitCode, 1) << "no password file yet";
  EXPECT_NE(refused.err.find("password"), std::string::npos) << refused.err;
  WriteFile(passfile, "127.0.0.1:*:vorn:vorn_reader:p4ss-in-the-passfile\n");
  chmod(passfile.c_str(), 0600);
  const Outcome read = Run({"approve", "--list", "--root", reader});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_NE(read.out.find("file.bin"), std::string::npos) << read.out;
  EXPECT_EQ((read.out + read.err).find("p4ss"), std::string::npos);
}

}  // namespace
}  // namespace host_test
