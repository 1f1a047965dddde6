// vorn-host proxy as a user runs it, a separate process with the real module
// on a framework root: curl uploads through it are judged by the module's
// policy, --bypass forwards everything, and bad options are usage errors.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/console_format.h"
#include "proxy_test_support.h"
#include "tests/host/host_test_support.h"
#include "tests/host/vorn_host_process.h"
#include "tls_test_support.h"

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

  // framework.ini trusts the test origin's CA, and the root's CA is
  // exported to ca.pem for curl.
  void SetUpInterception(const vorn_tls::testing_support::OriginPki& pki) {
    host_test::WriteFile(scratch_ / "origin-ca.pem", pki.CaPem());
    const std::string settings = host_test::ReadFile(root_ + "/framework.ini");
    host_test::WriteFile(root_ + "/framework.ini",
                         std::regex_replace(settings, std::regex("\nupstream_ca_file=\n"),
                                            "\nupstream_ca_file=" + (scratch_ / "origin-ca.pem") + "\n"));
    ExportCa(scratch_ / "ca.pem");
  }
  void ExportCa(const std::string& path) {
    VornHostProcess exported({"ca", "--root", root_, "--export", path}, scratch_ / "ca.err");
    ASSERT_EQ(exported.Wait().code, 0);
  }

  CurlRun Upload(const std::string& name, const std::string& content) {
    return RunCurl(port_, {"-F 'file=@" + files_.Write(name, content) +
                           "' http://127.0.0.1:" + std::to_string(upstream_.Port()) + "/upload"});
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
  EXPECT_NE(exit.out.find(" info forbidden client=127.0.0.1 destination=127.0.0.1:" + std::to_string(upstream_.Port()) +
                          " rule=\"fingerprint unknown\" message="),
            std::string::npos)
      << exit.out;
  EXPECT_NE(exit.out.find("proxy stopped"), std::string::npos) << exit.out;
}

// Standard output is a log stream: every line in the one console format and
// valid UTF-8, the module's popup-action lines (code page 936, a full-width
// comma) converted, the popup on standard output too.
TEST_F(ProxyCommandTest, StandardOutputIsOneLineFormatInUtf8) {
  ASSERT_TRUE(StartProxy({}));
  const CurlRun forbidden = Upload("plan.docx", "the secret plan\n");
  EXPECT_EQ(StatusCodes(forbidden.output), std::vector<int>{403}) << forbidden.output;
  const Exit exit = proxy_->Stop();
  EXPECT_EQ(exit.code, 0);
  const std::regex format(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) [a-z-]+( [a-z_]+=([^ "=]+|"([^"\\]|\\.)*"))*)");
  std::istringstream lines(exit.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_EQ(vorn_host::ValidUtf8(line), line) << line;
  }
  EXPECT_NE(exit.out.find(" info module text=\"Result:windowId=1\xEF\xBC\x8Ckey=closed\"\n"), std::string::npos)
      << exit.out;
  EXPECT_NE(exit.out.find(" info popup window=1 title=\"File upload blocked\" text=\"plan.docx may not leave"),
            std::string::npos)
      << exit.out;
  EXPECT_EQ(host_test::ReadFile(scratch_ / "proxy.err"), "");
}

// Uploads a server reads a file out of, sent by curl: two files with an
// allowed decoy first, and hand-written bodies (a quoted boundary with bare
// LF line ends, a decoy type parameter after the file name). Each carries an
// unknown file and is refused; none reaches the upstream.
TEST_F(ProxyCommandTest, EveryFilePartIsJudged) {
  ASSERT_TRUE(StartProxy({"--workers", "2"}));
  const std::string url = "http://127.0.0.1:" + std::to_string(upstream_.Port()) + "/upload";
  const CurlRun decoyFirst = RunCurl(port_, {"-F 'a=@" + files_.Write("notes.txt", "meeting notes\n") + "' -F 'b=@" +
                                             files_.Write("plan.docx", "the secret plan\n") + "' " + url});
  const auto crafted = [&](const std::string& name, const std::string& contentType, const std::string& body) {
    return RunCurl(port_, {"-H '" + contentType + "' --data-binary '@" + files_.Write(name, body) + "' " + url});
  };
  const CurlRun quotedBareLf =
      crafted("quoted.body", "Content-Type: multipart/form-data; boundary=\"q1\"",
              "--q1\nContent-Disposition: form-data; name=\"f\"; filename=\"plan.docx\"\n\nthe secret plan\n--q1--\n");
  const CurlRun decoyType =
      crafted("decoy.body", "Content-Type: multipart/form-data; charset=utf-8; boundary=q2",
              "--q2\r\nContent-Disposition: form-data; name=\"f\"; filename=\"secret.bin\"; x=.txt\r\n\r\n"
              "the secret plan\r\n--q2--\r\n");
  for (const CurlRun* run : {&decoyFirst, &quotedBareLf, &decoyType})
    EXPECT_EQ(StatusCodes(run->output), std::vector<int>{403}) << run->output;
  EXPECT_NE(decoyFirst.output.find("plan.docx may not leave"), std::string::npos) << decoyFirst.output;
  EXPECT_TRUE(upstream_.Requests().empty());
}

// --bypass forwards what the module would refuse.
TEST_F(ProxyCommandTest, BypassForwardsWithoutTheModule) {
  ASSERT_TRUE(StartProxy({"--bypass"}));
  const CurlRun run = Upload("plan.docx", "the secret plan\n");
  EXPECT_EQ(StatusCodes(run.output), std::vector<int>{200}) << run.output;
  EXPECT_EQ(upstream_.Requests().size(), 1u);
  EXPECT_EQ(proxy_->Stop().code, 0);
}

// With interception, the module sees inside HTTPS tunnels: the three
// requests of a 163 Mail attachment upload (the service's host set to the
// test origin's) make one upload, refused by its head on the first request
// and standing refused on the two after it; none reaches the origin.
TEST_F(ProxyCommandTest, InterceptedWebmailUploadIsForbiddenThroughout) {
  vorn_tls::testing_support::OriginPki pki;
  TestUpstream origin(ReplyFraming::kContentLength, pki.Origin(vorn_tls::testing_support::OriginCertificate::kValid));
  SetUpInterception(pki);
  host_test::WriteFile(root_ + "/base/vorn/VornWebFlowOutFileCtrl_Webmail.ini", "[Webmail]\nMail163Host=127.0.0.1\n");
  ASSERT_TRUE(StartProxy({"--intercept-tls", "--connect-ports", std::to_string(origin.Port())}));

  std::vector<std::string> chunks;
  for (const char* piece : {"abc", "def", "ghi"})
    chunks.push_back("--cacert " + (scratch_ / "ca.pem") +
                     " -H 'Content-Type: application/octet-stream' -H 'Mail-Upload-name: plan.docx'"
                     " -H 'Mail-Upload-cmc: t1' -H 'Mail-Upload-size: 9' --data-binary " +
                     piece + " 'https://127.0.0.1:" + std::to_string(origin.Port()) + "/upxmail/upload?cid=u1'");
  const CurlRun run = RunCurl(port_, chunks);
  EXPECT_EQ(StatusCodes(run.output), (std::vector<int>{403, 403, 403})) << run.output;
  EXPECT_NE(run.output.find("plan.docx may not leave &lt;this&gt; machine."), std::string::npos) << run.output;
  EXPECT_TRUE(origin.Requests().empty());
  EXPECT_EQ(proxy_->Stop().code, 0);
}

// ca --renew takes effect in the running proxy: one line says so, and the
// next tunnel's leaf is signed by the new CA, which a client trusting only
// the old one refuses.
TEST_F(ProxyCommandTest, ARenewedCaSignsTheNextTunnels) {
  vorn_tls::testing_support::OriginPki pki;
  TestUpstream origin(ReplyFraming::kContentLength, pki.Origin(vorn_tls::testing_support::OriginCertificate::kValid));
  SetUpInterception(pki);
  ASSERT_TRUE(StartProxy({"--intercept-tls", "--connect-ports", std::to_string(origin.Port())}));
  const std::string url = "'https://127.0.0.1:" + std::to_string(origin.Port()) + "/page'";
  EXPECT_EQ(StatusCodes(RunCurl(port_, {"--cacert " + (scratch_ / "ca.pem") + " " + url}).output),
            std::vector<int>{200});

  VornHostProcess renew({"ca", "--root", root_, "--renew"}, scratch_ / "renew.err");
  const Exit renewed = renew.Wait();
  ASSERT_EQ(renewed.code, 0);
  EXPECT_NE(renewed.out.find("every new intercepted tunnel gets a leaf signed by the new CA"), std::string::npos)
      << renewed.out;
  proxy_->Signal(SIGHUP);
  std::string line;
  while (proxy_->ReadLine(line) && line.find(" ca result=changed") == std::string::npos) {
  }
  EXPECT_NE(line.find("from now on every new intercepted tunnel gets a leaf signed by the new CA"), std::string::npos)
      << proxy_->Output();

  EXPECT_NE(RunCurl(port_, {"--cacert " + (scratch_ / "ca.pem") + " " + url}).exitCode, 0);
  ExportCa(scratch_ / "renewed-ca.pem");
  EXPECT_EQ(StatusCodes(RunCurl(port_, {"--cacert " + (scratch_ / "renewed-ca.pem") + " " + url}).output),
            std::vector<int>{200});
  EXPECT_EQ(proxy_->Stop().code, 0);
}

// The module is shown the request as the server gets it: its audit record
// names the server's URL as host:port/path, without the proxy's
// absolute-form target.
TEST_F(ProxyCommandTest, AuditRecordsReadTheServersUrl) {
  std::string reporting = kPolicy;
  const std::string off = "\"net_protection.web_upload.log_report.enabled\": false";
  reporting.replace(reporting.find(off), off.size(), "\"net_protection.web_upload.log_report.enabled\": true");
  host_test::WriteFile(root_ + "/base/policy.json", reporting);
  ASSERT_TRUE(StartProxy({}));
  EXPECT_EQ(StatusCodes(Upload("plan.docx", "the secret plan\n").output), std::vector<int>{403});
  EXPECT_EQ(proxy_->Stop().code, 0);
  VornHostProcess audit({"audit", "--json", "--root", root_}, scratch_ / "audit.err");
  const Exit listed = audit.Wait();
  EXPECT_NE(listed.out.find("127.0.0.1:" + std::to_string(upstream_.Port()) + "/upload"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("http://"), std::string::npos) << listed.out;
}

// A limit set in framework.ini [proxy] holds; the same option on the command
// line wins over it.
TEST_F(ProxyCommandTest, LimitsComeFromFrameworkIniUnlessGivenAsOptions) {
  std::ofstream(root_ + "/framework.ini", std::ios::app) << "\n[proxy]\nmax_header_bytes=1024\n";
  const std::string authority = "127.0.0.1:" + std::to_string(upstream_.Port());
  const std::string request = "GET http://" + authority + "/ HTTP/1.1\r\nHost: " + authority +
                              "\r\nX-Long: " + std::string(2048, 'a') + "\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(StartProxy({"--bypass"}));
  EXPECT_TRUE(RawExchange(port_, request).starts_with("HTTP/1.1 431 "));
  proxy_->Stop();
  ASSERT_TRUE(StartProxy({"--bypass", "--max-header-bytes", "4096"}));
  EXPECT_TRUE(RawExchange(port_, request).starts_with("HTTP/1.1 200 "));
}

// Options the proxy cannot use are usage errors, before anything listens.
TEST_F(ProxyCommandTest, BadOptionsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {{"--workers", "0"},
                                                       {"--workers", "many"},
                                                       {"--listen", "3128"},
                                                       {"--max-request-bytes", "-1"},
                                                       {"--max-header-bytes", "100"},
                                                       {"--max-header-bytes", "70000"},
                                                       {"--header-timeout", "0"},
                                                       {"--connect-ports", "443,"},
                                                       {"--get-bodies", "maybe"},
                                                       {"--allow", "10.0.0.0/33"},
                                                       {"extra"}};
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
