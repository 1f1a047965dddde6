// vorn-host as a user runs it: a separate process, judged by its exit code,
// standard output and standard error, on framework roots it lays out.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/host/vorn_host_runner.h"

namespace {

using host_test::Outcome;
using host_test::VornHostTest;

// init lays out settings (the decision log on), policy, logger
// configuration, the signed dispatch engine and the directories the module
// looks in, and a second init keeps what the user edited.
TEST_F(VornHostTest, InitLaysOutAFrameworkRoot) {
  const std::string root = scratch_ / "root";
  const Outcome first = Run({"init", root});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  for (const char* file : {"framework.ini", "base/policy.json", "logconfig/dslog.dat", "base/dlp/x86/DispatchDB.dll",
                           "base/dlp/x86/DispatchDB.dll.sig"})
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/" + file)) << file;
  for (const char* directory : {"base/dlp/x86", "base/vorn", "log"})
    EXPECT_TRUE(std::filesystem::is_directory(root + "/" + directory)) << directory;
  EXPECT_NE(host_test::ReadFile(root + "/base/policy.json").find("\"client_management\""), std::string::npos);
  // The decision log is on in every root.
  EXPECT_NE(host_test::ReadFile(root + "/framework.ini").find("\n[log]\n"), std::string::npos);
  EXPECT_NE(host_test::ReadFile(root + "/framework.ini").find("\ndecisions=log/decisions.jsonl\n"), std::string::npos);

  host_test::WriteFile(root + "/base/policy.json", "{}");
  const Outcome second = Run({"init", root});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.out.find("kept  " + root + "/base/policy.json"), std::string::npos) << second.out;
  EXPECT_EQ(host_test::ReadFile(root + "/base/policy.json"), "{}");
}

struct MaskCase {
  const char* name;
  bool enabled;
  const char* mask;
};

void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }

class VornHostMaskTest : public VornHostTest, public testing::WithParamInterface<MaskCase> {};

// run loads the real module, which reads the policy through
// datamonplugin.ext, and reports the capability mask that policy gives: 1
// with the master switch off, 12307 with it on.
TEST_P(VornHostMaskTest, RunReportsTheCapabilityMaskOfThePolicy) {
  const std::string root = InitRoot(GetParam().enabled);
  const Outcome outcome = Run({"run", "--root", root});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.out.find(GetParam().mask), std::string::npos) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(MasterSwitch, VornHostMaskTest,
                         testing::Values(MaskCase{"MasterSwitchOff", false, "capability mask: 1 (0x1)"},
                                         MaskCase{"MasterSwitchOn", true, "capability mask: 12307 (0x3013)"}),
                         [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

// Without --root, run works on a temporary root that it removes afterwards,
// and prints one verdict row per built-in request.
TEST_F(VornHostTest, RunWithoutRootUsesATemporaryRoot) {
  const Outcome outcome = Run({"run"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  std::smatch root;
  ASSERT_TRUE(std::regex_search(outcome.out, root, std::regex("framework root: +(\\S+) \\(temporary\\)")));
  EXPECT_FALSE(std::filesystem::exists(root[1].str()));
  EXPECT_TRUE(std::regex_search(
      outcome.out, std::regex("\npage view +192\\.0\\.2\\.10:80 +- +-  0 not inspected  not inspected +no +-\n")))
      << outcome.out;
  const std::regex row("\n[^\n]+  \\d (not inspected|allowed|forbidden)  [^\n]+(?=\n)");
  EXPECT_EQ(std::distance(std::sregex_iterator(outcome.out.begin(), outcome.out.end(), row), std::sregex_iterator()), 4)
      << outcome.out;
}

// replay feeds the files in order, one row each with its outcome.
TEST_F(VornHostTest, ReplayPrintsOneRowPerFileInOrder) {
  const std::string root = InitRoot(true);
  const std::string get = scratch_ / "get.http", head = scratch_ / "head.http";
  const std::string getRequest = "GET / HTTP/1.1\r\nHost: www.example.test\r\n\r\n";
  const std::string headRequest = "HEAD /index.html HTTP/1.1\r\nHost: www.example.test\r\n\r\n";
  host_test::WriteFile(get, getRequest);
  host_test::WriteFile(head, headRequest);
  const Outcome outcome = Run({"replay", get, head, "--remote", "192.0.2.40:8080", "--root", root});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const std::string notInspected = " +192\\.0\\.2\\.40:8080 +- +-  0 not inspected  not inspected +no +-\n";
  const std::regex rows("file +destination +file name +size +verdict +rule +report +popup\n" + get + notInspected +
                        head + notInspected);
  EXPECT_TRUE(std::regex_match(outcome.out, rows)) << outcome.out;
}

// Every failure is one line "vorn-host: ..." on standard error and a
// non-zero exit code: 1 for what went wrong, 2 for a command used wrongly.
TEST_F(VornHostTest, FailuresAreOneLineAndANonZeroExit) {
  const std::string missing = scratch_ / "missing";
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string firstLine;  // a regular expression
  } cases[] = {
      {{"run", "--module", missing + "/lib.so"},
       1,
       "vorn-host: cannot load module at " + missing + "/lib.so: .*No such file or directory"},
      {{"run", "--framework-dir", missing},
       1,
       "vorn-host: cannot load framework library at " + missing + "/TelvarBase.dll: .+"},
      {{"run", "--root", missing}, 1, "vorn-host: no framework root at " + missing + " .*"},
      {{"replay", missing + "/a.http", "--remote", "192.0.2.1:80"},
       1,
       "vorn-host: cannot read " + missing + "/a.http: No such file or directory"},
      {{"replay", missing + "/a.http"}, 2, "vorn-host: replay needs --remote ADDR:PORT"},
      {{"replay", missing + "/a.http", "--remote", "192.0.2.1:http"}, 2, "vorn-host: replay needs --remote ADDR:PORT"},
      {{"init"}, 2, "vorn-host: init takes one directory"},
      {{"run", "--colour", "red"}, 2, "vorn-host: unknown option --colour"},
      {{"launch"}, 2, "vorn-host: unknown command launch"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments[0] << ": " << outcome.err;
    const std::string firstLine = outcome.err.substr(0, outcome.err.find('\n'));
    EXPECT_TRUE(std::regex_match(firstLine, std::regex(c.firstLine))) << firstLine;
    if (c.exitCode == 1) {
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
  }
}

// policy check accepts the root's policy and prints every key, defaults
// marked, and refuses a broken file with exit code 1 naming the place.
TEST_F(VornHostTest, PolicyCheckPrintsTheEffectivePolicyOrTheProblem) {
  const std::string root = InitRoot(true);
  const Outcome accepted = Run({"policy", "check", "--root", root});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_TRUE(accepted.out.starts_with("policy file " + root + "/base/policy.json: accepted\n")) << accepted.out;
  EXPECT_TRUE(std::regex_search(accepted.out, std::regex(R"(extraction settings .*\n(.*\n)*SniffBodies +1\n)")))
      << accepted.out;

  const std::string sparse = scratch_ / "sparse.json";
  host_test::WriteFile(sparse, R"({"client_management": {"net_protection.web_upload.enabled": true}})");
  const Outcome defaults = Run({"policy", "check", sparse});
  EXPECT_EQ(defaults.exitCode, 0);
  EXPECT_TRUE(std::regex_search(defaults.out,
                                std::regex(R"(\nnet_protection\.web_upload\.large_file\.max_value +50 \(default\)\n)")))
      << defaults.out;

  const std::string broken = scratch_ / "broken.json";
  host_test::WriteFile(broken, "{\"client_management\": {\n  \"net_protection.web_upload.enabled\": 1}}");
  const Outcome refused = Run({"policy", "check", broken});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "vorn-host: policy file refused: " + broken +
                             ":2:40: net_protection.web_upload.enabled: expected true or false, found 1\n");
}

// approve never stops at a file it cannot take: a directory (unless
// --recursive walks it) and a missing file are one line each, the summary is
// printed and the exit code is 1; --remove and --remove-digest revoke.
TEST_F(VornHostTest, ApproveReportsWhatItCannotTakeAndRevokes) {
  const std::string root = InitRoot(true);
  host_test::WriteFile(scratch_ / "files/a.txt", "first file\n");
  host_test::WriteFile(scratch_ / "files/deeper/b.txt", "second file\n");
  const Outcome mixed = Run({"approve", "--root", root, scratch_ / "files", scratch_ / "missing.txt"});
  EXPECT_EQ(mixed.exitCode, 1);
  EXPECT_NE(mixed.err.find("cannot approve " + (scratch_ / "files") + ": it is a directory"), std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.err.find("cannot approve " + (scratch_ / "missing.txt") + ": No such file or directory"),
            std::string::npos)
      << mixed.err;
  EXPECT_NE(mixed.out.find("approved 0 of 2 files"), std::string::npos) << mixed.out;

  const Outcome walked = Run({"approve", "--recursive", "--root", root, scratch_ / "files"});
  EXPECT_EQ(walked.exitCode, 0) << walked.err;
  EXPECT_NE(walked.out.find("approved 2 of 2 files"), std::string::npos) << walked.out;

  const Outcome removed = Run({"approve", "--remove", "--root", root, scratch_ / "files/a.txt"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_NE(removed.out.find("revoked 1 fingerprint from "), std::string::npos) << removed.out;
  const Outcome again = Run({"approve", "--remove", "--root", root, scratch_ / "files/a.txt"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("was not approved"), std::string::npos) << again.err;

  std::smatch digest;
  const Outcome listed = Run({"approve", "--list", "--root", root});
  ASSERT_TRUE(std::regex_search(listed.out, digest, std::regex("  ([0-9a-f]{32})  .*b\\.txt\n"))) << listed.out;
  EXPECT_NE(listed.out.find(": 1 fingerprint\n"), std::string::npos) << listed.out;
  const Outcome byDigest = Run({"approve", "--remove-digest", digest[1], "--root", root});
  EXPECT_EQ(byDigest.exitCode, 0) << byDigest.err;
  EXPECT_NE(Run({"approve", "--list", "--root", root}).out.find(": 0 fingerprints"), std::string::npos);
}

// Listing what was approved or audited never creates a database.
TEST_F(VornHostTest, ReadingCommandsCreateNoDatabase) {
  const std::string root = InitRoot(true);
  std::filesystem::remove(root + "/base/dlp/dispatch.db");  // init makes it empty
  const Outcome list = Run({"approve", "--list", "--root", root});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("0 fingerprints (none approved yet)"), std::string::npos) << list.out;
  const Outcome audit = Run({"audit", "--root", root});
  EXPECT_EQ(audit.exitCode, 0) << audit.err;
  EXPECT_FALSE(std::filesystem::exists(root + "/base/dlp/dispatch.db"));
  EXPECT_FALSE(std::filesystem::exists(root + "/audit.db"));
}

// An engine whose signature fails is named at start, and the files the
// fingerprint check then refuses say "no engine".
TEST_F(VornHostTest, ARefusedEngineIsReportedAtStart) {
  const std::string root = InitRoot(true);
  host_test::WriteFile(root + "/base/dlp/x86/DispatchDB.dll",
                       host_test::ReadFile(root + "/base/dlp/x86/DispatchDB.dll") + "tampered");
  const Outcome run = Run({"run", "--root", root});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("vorn-host: the dispatch engine " + root + "/base/dlp/x86/DispatchDB.dll is refused"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("notes\\.txt to other host .* 2 forbidden +no engine ")))
      << run.out;
}

}  // namespace
