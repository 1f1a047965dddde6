// vorn-host proxy as a user runs it, a separate process with the real module
// on a framework root: curl uploads through it are judged by the module's
// policy, --bypass forwards everything, and bad options are usage errors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "proxy_test_support.h"
#include "tests/host/host_test_support.h"
#include "tests/host/vorn_host_process.h"

extern char** environ;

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
    "net_protection.web_upload.large_file.enabled": false,
    "net_protection.web_upload.white_list.list": [ { "url": "127.0.0.1", "type": "txt" } ],
    "net_protection.web_upload.dlp.enabled": true,
    "net_protection.web_upload.log_report.enabled": false,
    "net_protection.web_upload.message.enabled": true,
    "net_protection.web_upload.message": " may not leave <this> machine."
  }
})";

class ProxyCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    VornHostProcess init({"init", root_}, scratch_ / "init.err");
    ASSERT_EQ(init.Wait().code, 0);
    host_test::WriteFile(root_ + "/base/policy.json", kPolicy);
  }

  // Starts the proxy on a free port; false when it did not announce one.
  bool StartProxy(std::vector<std::string> extra) {
    std::vector<std::string> arguments{"proxy", "--root", root_, "--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    proxy_ = std::make_unique<VornHostProcess>(arguments, scratch_ / "proxy.err");
    std::string announcement;
    if (!proxy_->ReadLine(announcement)) return false;
    std::smatch port;
    if (!std::regex_search(announcement, port, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) return false;
    port_ = static_cast<uint16_t>(std::stoi(port[1]));
    return true;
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

// The module's white list lets the txt file through to the upstream; the
// docx file is refused with the module's notification on the 403 page and
// named on the proxy's output; an interrupt stops the proxy cleanly.
TEST_F(ProxyCommandTest, TheModuleJudgesEachUpload) {
  ASSERT_TRUE(StartProxy({"--workers", "2"}));
  const CurlRun allowed = Upload("notes.txt", "meeting notes\n");
  const CurlRun forbidden = Upload("plan.docx", "the secret plan\n");
  EXPECT_EQ(StatusCodes(allowed.output), std::vector<int>{200}) << allowed.output;
  EXPECT_EQ(StatusCodes(forbidden.output), std::vector<int>{403}) << forbidden.output;
  EXPECT_NE(forbidden.output.find("plan.docx may not leave &lt;this&gt; machine."), std::string::npos)
      << forbidden.output;
  ASSERT_EQ(upstream_.Requests().size(), 1u);
  EXPECT_NE(upstream_.Requests()[0].find("meeting notes"), std::string::npos);

  const Exit exit = proxy_->Stop();
  EXPECT_EQ(exit.code, 0);
  EXPECT_NE(exit.out.find("forbidden: 127.0.0.1 -> 127.0.0.1:" + std::to_string(upstream_.Port())),
            std::string::npos)
      << exit.out;
  EXPECT_NE(exit.out.find("proxy stopped"), std::string::npos) << exit.out;
}

// --bypass forwards what the module would refuse.
TEST_F(ProxyCommandTest, BypassForwardsWithoutTheModule) {
  ASSERT_TRUE(StartProxy({"--bypass"}));
  const CurlRun run = Upload("plan.docx", "the secret plan\n");
  EXPECT_EQ(StatusCodes(run.output), std::vector<int>{200}) << run.output;
  EXPECT_EQ(upstream_.Requests().size(), 1u);
  EXPECT_EQ(proxy_->Stop().code, 0);
}

// Options the proxy cannot use are usage errors, before anything listens.
TEST_F(ProxyCommandTest, BadOptionsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--workers", "0"}, {"--workers", "many"}, {"--listen", "3128"}, {"--max-request-bytes", "-1"}, {"extra"}};
  for (const std::vector<std::string>& extra : cases) {
    std::vector<std::string> arguments{"proxy", "--root", root_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    VornHostProcess proxy(arguments, scratch_ / "usage.err");
    EXPECT_EQ(proxy.Wait().code, 2) << extra[0];
    EXPECT_NE(host_test::ReadFile(scratch_ / "usage.err").find("usage: vorn-host proxy"), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn_proxy
