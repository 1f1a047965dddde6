// vorn-host proxy run as a service: a separate process with the real module
// on a root of the test's own, curl as the client. A broken policy file
// never turns control off: refused at start (exit 2, one line naming where),
// and while running refused with one timestamped line, the last good policy
// still forbidding.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "proxy_test_support.h"
#include "tests/host/host_test_support.h"
#include "tests/host/vorn_host_process.h"
#include "tests/support/case_name.h"

namespace vorn_proxy {
namespace {

using namespace testing_support;
using host_test::Exit;
using host_test::VornHostProcess;

// Files of type txt may go to 127.0.0.1; any other file meets the
// fingerprint check, which knows none of the test's files and refuses them.
constexpr char kPolicy[] = R"({
  "client_management": {
    "net_protection.web_upload.enabled": true,
    "net_protection.web_upload.large_file.enabled": true,
    "net_protection.web_upload.large_file.max_value": 1,
    "net_protection.web_upload.white_list.list": [ { "url": "127.0.0.1", "type": "txt" } ],
    "net_protection.web_upload.log_report.enabled": true,
    "net_protection.web_upload.message.enabled": true,
    "net_protection.web_upload.message": " may not leave this machine."
  }
})";

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    VornHostProcess init({"init", root_}, scratch_ / "init.err");
    ASSERT_EQ(init.Wait().code, 0);
    host_test::WriteFile(PolicyPath(), kPolicy);
  }

  std::string PolicyPath() const { return root_ + "/base/policy.json"; }

  // Starts the proxy on a free port; false when it did not announce one.
  bool StartProxy(std::vector<std::string> extra = {}, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments{"proxy", "--root", root_, "--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    proxy_ = std::make_unique<VornHostProcess>(arguments, scratch_ / "proxy.err", environment);
    std::string line;
    while (proxy_->ReadLine(line)) {
      std::smatch port;
      if (!std::regex_search(line, port, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) continue;
      port_ = static_cast<uint16_t>(std::stoi(port[1]));
      return true;
    }
    return false;
  }

  // The first line of the proxy's output that contains `text`; empty when
  // the output ended first.
  std::string AwaitLine(const std::string& text) {
    std::string line;
    while (proxy_->ReadLine(line))
      if (line.find(text) != std::string::npos) return line;
    return {};
  }

  CurlRun Upload(const std::string& name, const std::string& content) {
    return RunCurl(port_, {"-F 'file=@" + files_.Write(name, content) + "' http://127.0.0.1:" +
                           std::to_string(upstream_.Port()) + "/upload"});
  }

  host_test::TempDir scratch_;
  const std::string root_ = scratch_ / "root";
  TestUpstream upstream_;
  UploadFiles files_;
  std::unique_ptr<VornHostProcess> proxy_;
  uint16_t port_ = 0;
};

struct BrokenPolicy {
  std::string title;
  std::string text;  // empty: the file is removed
  std::string named;  // what the refusal names: place and key
};

void PrintTo(const BrokenPolicy& c, std::ostream* out) { *out << c.title; }

std::string Replaced(const std::string& from, const std::string& to) {
  std::string policy = kPolicy;
  return policy.replace(policy.find(from), from.size(), to);
}

class BrokenPolicyTest : public ServiceTest, public testing::WithParamInterface<BrokenPolicy> {
 protected:
  void Break() {
    if (GetParam().text.empty()) {
      std::filesystem::remove(PolicyPath());
    } else {
      host_test::WriteFile(PolicyPath(), GetParam().text);
      std::filesystem::last_write_time(PolicyPath(),
                                       std::filesystem::last_write_time(PolicyPath()) + std::chrono::seconds(10));
    }
  }
};

// At start: exit code 2 and one line naming the file, the place and the key;
// nothing listens.
TEST_P(BrokenPolicyTest, IsRefusedAtStart) {
  Break();
  VornHostProcess proxy({"proxy", "--root", root_, "--listen", "127.0.0.1:0"}, scratch_ / "start.err");
  const Exit exit = proxy.Wait();
  EXPECT_EQ(exit.code, 2);
  EXPECT_EQ(exit.out, "");
  const std::string error = host_test::ReadFile(scratch_ / "start.err");
  EXPECT_TRUE(error.starts_with("vorn-host: policy file refused: " + PolicyPath() + GetParam().named)) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

// While running: one timestamped refusal line, and the unknown file and the
// file over the size limit are still forbidden.
TEST_P(BrokenPolicyTest, IsRefusedWhileRunningAndTheLastGoodPolicyStays) {
  ASSERT_TRUE(StartProxy());
  Break();
  const std::string refusal = AwaitLine("policy file refused");
  EXPECT_TRUE(std::regex_search(refusal, std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z policy file refused, "
                                                    "generation 1 stays in force: ")))
      << refusal;
  EXPECT_NE(refusal.find(PolicyPath() + GetParam().named), std::string::npos) << refusal;

  EXPECT_EQ(StatusCodes(Upload("plan.docx", "the secret plan\n").output), std::vector<int>{403});
  EXPECT_EQ(StatusCodes(Upload("big.txt", std::string(1536 * 1024, 'x')).output), std::vector<int>{403});
  EXPECT_EQ(StatusCodes(Upload("notes.txt", "meeting notes\n").output), std::vector<int>{200});
  EXPECT_EQ(proxy_->Stop().code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, BrokenPolicyTest,
    testing::Values(BrokenPolicy{"missing", "", ": cannot read"},
                    BrokenPolicy{"not JSON", Replaced("\"net_protection.web_upload.message\"", "message"), ":9:5: not JSON"},
                    BrokenPolicy{"master switch as text", Replaced(": true,", ": \"true\","),
                                 ":3:42: net_protection.web_upload.enabled: expected true or false"},
                    BrokenPolicy{"limit as text", Replaced("max_value\": 1", "max_value\": \"1\""),
                                 ":5:55: net_protection.web_upload.large_file.max_value: expected a whole number"},
                    BrokenPolicy{"white list as an object",
                                 Replaced("[ { \"url\": \"127.0.0.1\", \"type\": \"txt\" } ]", "{ \"url\": \"127.0.0.1\" }"),
                                 ":6:50: net_protection.web_upload.white_list.list: expected an array"}),
    [](const testing::TestParamInfo<BrokenPolicy>& info) { return CaseName(info.param.title); });

}  // namespace
}  // namespace vorn_proxy
