// vorn-host proxy run as a service: a separate process with the real module
// on a root of the test's own, curl as the client. A broken policy file
// never turns control off: refused at start (exit 2, one line naming where),
// and while running refused with one timestamped line, the last good policy
// still forbidding.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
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

struct BrokenPolicy {
  std::string title;
  std::string text;   // empty: the file is removed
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

// The ICAP service refuses it the same way.
TEST_P(BrokenPolicyTest, IsRefusedAtStartOfTheIcapServiceToo) {
  Break();
  VornHostProcess icap({"icap", "--root", root_, "--listen", "127.0.0.1:0"}, scratch_ / "icap.err");
  EXPECT_EQ(icap.Wait().code, 2);
  const std::string error = host_test::ReadFile(scratch_ / "icap.err");
  EXPECT_TRUE(error.starts_with("vorn-host: policy file refused: " + PolicyPath() + GetParam().named)) << error;
}

// While running: one timestamped refusal line, and the unknown file and the
// file over the size limit are still forbidden.
TEST_P(BrokenPolicyTest, IsRefusedWhileRunningAndTheLastGoodPolicyStays) {
  ASSERT_TRUE(StartProxy());
  Break();
  const std::string refusal = AwaitLine("policy file refused");
  EXPECT_TRUE(
      std::regex_search(refusal, std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z policy file refused, "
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
    testing::Values(
        BrokenPolicy{"missing", "", ": cannot read"},
        BrokenPolicy{"not JSON", Replaced("\"net_protection.web_upload.message\"", "message"), ":9:5: not JSON"},
        BrokenPolicy{"master switch as text", Replaced(": true,", ": \"true\","),
                     ":3:42: net_protection.web_upload.enabled: expected true or false"},
        BrokenPolicy{"limit as text", Replaced("max_value\": 1", "max_value\": \"1\""),
                     ":5:55: net_protection.web_upload.large_file.max_value: expected a whole number"},
        BrokenPolicy{"white list as an object",
                     Replaced("[ { \"url\": \"127.0.0.1\", \"type\": \"txt\" } ]", "{ \"url\": \"127.0.0.1\" }"),
                     ":6:50: net_protection.web_upload.white_list.list: expected an array"}),
    [](const testing::TestParamInfo<BrokenPolicy>& info) { return CaseName(info.param.title); });

// A desktop session whose notify-send never returns, as "--wait" does when
// no notification daemon answers, and ignores SIGTERM: each one records its
// process id.
class HangingDesktopTest : public ServiceTest {
 protected:
  std::vector<std::string> DesktopEnvironment() {
    const std::string program = scratch_ / "bin/notify-send";
    host_test::WriteFile(program,
                         "#!/bin/sh\necho $$ >> '" + (scratch_ / "notifiers") + "'\ntrap '' TERM\nexec sleep 600\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::vector<std::string> environment{"DISPLAY=:99", "PATH=" + (scratch_ / "bin") + ":" + getenv("PATH")};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      if (!entry.starts_with("DISPLAY=") && !entry.starts_with("PATH=") && !entry.starts_with("WAYLAND_DISPLAY="))
        environment.push_back(entry);
    }
    return environment;
  }

  std::vector<pid_t> Notifiers() const {
    std::vector<pid_t> pids;
    std::istringstream lines(host_test::ReadFile(scratch_ / "notifiers"));
    for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
    return pids;
  }

  bool AwaitNotifiers(size_t count) const {
    for (int i = 0; i < 500 && Notifiers().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Notifiers().size() >= count;
  }

  static bool Running(pid_t pid) { return kill(pid, 0) == 0; }

  // The descriptors a running process holds.
  static std::vector<std::string> Descriptors(pid_t pid) {
    std::vector<std::string> descriptors;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failure))
      descriptors.push_back(entry.path().filename());
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
  }

  static bool PortFree(uint16_t port) {
    asio::io_context io;
    asio::error_code failure;
    tcp::acceptor acceptor(io);
    acceptor.open(tcp::v4(), failure);
    acceptor.bind({asio::ip::make_address("127.0.0.1"), port}, failure);
    return !failure;
  }

  std::string PopupRecord() const { return host_test::ReadFile(root_ + "/popups.log"); }
};

// Five forbidden uploads leave five notifications open, none holding more
// than its standard descriptors; SIGTERM still stops the proxy in under 2 s,
// ends them, frees the port and records each as ended.
TEST_F(HangingDesktopTest, NotificationsNeverHoldTheProxy) {
  ASSERT_TRUE(StartProxy({}, DesktopEnvironment()));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(StatusCodes(Upload("plan" + std::to_string(i) + ".docx", "the secret plan\n").output),
              std::vector<int>{403});
  ASSERT_TRUE(AwaitNotifiers(5));
  for (const pid_t pid : Notifiers()) {
    std::vector<std::string> descriptors;
    for (int i = 0; i < 100 && (descriptors = Descriptors(pid)).size() > 3; ++i)  // until sleep runs
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << pid;
  }

  const auto stopping = std::chrono::steady_clock::now();
  const Exit exit = proxy_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(PortFree(port_));
  for (const pid_t pid : Notifiers()) EXPECT_FALSE(Running(pid)) << pid;
  const std::string record = PopupRecord();
  size_t ended = 0;
  for (size_t at = record.find(R"("outcome":"ended")"); at != std::string::npos;
       at = record.find(R"("outcome":"ended")", at + 1))
    ++ended;
  EXPECT_EQ(ended, 5u) << record;
}

// The real notify-send with DISPLAY set and no notification daemon (no
// session bus) never returns: five of them still do not hold the proxy.
TEST_F(HangingDesktopTest, RealNotifySendWithADeadDisplayNeverHoldsTheProxy) {
  if (system("command -v notify-send > /dev/null 2>&1") != 0) GTEST_SKIP() << "notify-send is not installed";
  std::vector<std::string> environment{"DISPLAY=:99"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
        !entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      environment.push_back(entry);
  }
  ASSERT_TRUE(StartProxy({}, environment));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(StatusCodes(Upload("plan" + std::to_string(i) + ".docx", "the secret plan\n").output),
              std::vector<int>{403});
  const auto stopping = std::chrono::steady_clock::now();
  const Exit exit = proxy_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(PortFree(port_));
  const std::string record = PopupRecord();
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 5) << record;
  size_t ended = 0;
  for (size_t at = record.find(R"("outcome":"ended")"); at != std::string::npos;
       at = record.find(R"("outcome":"ended")", at + 1))
    ++ended;
  EXPECT_EQ(ended, 5u) << record;
}

// A notification still open at its time limit is ended and recorded so.
TEST_F(HangingDesktopTest, ANotificationIsEndedAtItsTimeLimit) {
  host_test::WriteFile(root_ + "/framework.ini",
                       host_test::ReadFile(root_ + "/framework.ini") + "\n[popup]\ntimeout_seconds = 1\n");
  ASSERT_TRUE(StartProxy({}, DesktopEnvironment()));
  EXPECT_EQ(StatusCodes(Upload("plan.docx", "the secret plan\n").output), std::vector<int>{403});
  ASSERT_TRUE(AwaitNotifiers(1));
  for (int i = 0; i < 300 && PopupRecord().find("timed out") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(PopupRecord().find(R"("outcome":"timed out","window":1,"shown_on":"desktop")"), std::string::npos)
      << PopupRecord();
  EXPECT_FALSE(Running(Notifiers().front()));
  EXPECT_EQ(proxy_->Stop().code, 0);
}

// The proxy with a decision log and a metrics page.
class ObservedServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    host_test::WriteFile(root_ + "/framework.ini",
                         host_test::ReadFile(root_ + "/framework.ini") + "\n[log]\ndecisions = log/decisions.jsonl\n");
  }

  std::string DecisionLogPath() const { return root_ + "/log/decisions.jsonl"; }

  bool StartObservedProxy(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--metrics", "127.0.0.1:0"});
    if (!StartProxy(extra)) return false;
    std::smatch port;
    const std::string& announcement = proxy_->Output();
    if (!std::regex_search(announcement, port, std::regex("metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics")))
      return false;
    metricsPort_ = static_cast<uint16_t>(std::stoi(port[1]));
    return true;
  }

  static std::string Fetch(const std::string& url) {
    std::string body;
    FILE* pipe = popen(("curl -sS --noproxy '*' '" + url + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return body;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) body.append(chunk, got);
    pclose(pipe);
    return body;
  }

  CurlRun PageView() {
    return RunCurl(port_, {"http://127.0.0.1:" + std::to_string(upstream_.Port()) + "/index.html"});
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream text(host_test::ReadFile(DecisionLogPath()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  uint16_t metricsPort_ = 0;
};

// One JSON line per judged upload with every field an investigator needs;
// requests not inspected only with --log-all. The audit record names the
// client too.
TEST_F(ObservedServiceTest, TheDecisionLogHasALinePerJudgedRequest) {
  ASSERT_TRUE(StartObservedProxy());
  EXPECT_EQ(StatusCodes(PageView().output), std::vector<int>{200});
  EXPECT_EQ(StatusCodes(Upload("plan.docx", "the secret plan\n").output), std::vector<int>{403});
  EXPECT_EQ(StatusCodes(Upload("notes.txt", "meeting notes\n").output), std::vector<int>{200});
  EXPECT_EQ(proxy_->Stop().code, 0);

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u) << host_test::ReadFile(DecisionLogPath());
  const std::string upstream = "127.0.0.1:" + std::to_string(upstream_.Port());
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","client":"127\.0\.0\.1","method":"POST",)"
                 R"("host":")" +
                 upstream + R"(","url":"[^"]*/upload","destination":")" + upstream +
                 R"(","files":\[\{"name":"plan\.docx","size":16\}\],"verdict":2,"rule":"fingerprint unknown",)"
                 R"("audit_stored":true,"popup_shown":true,"policy_generation":1,"decision_ms":[0-9.e-]+\})")))
      << lines[0];
  EXPECT_NE(lines[1].find(R"("verdict":1,"rule":"white list","audit_stored":true,"popup_shown":false)"),
            std::string::npos)
      << lines[1];

  VornHostProcess audit({"audit", "--json", "--result", "forbidden", "--root", root_}, scratch_ / "audit.err");
  const Exit listed = audit.Wait();
  EXPECT_NE(listed.out.find(R"("client":"127.0.0.1","destination":")" + upstream + R"(","file_size":16,)"),
            std::string::npos)
      << listed.out;

  std::filesystem::remove(DecisionLogPath());
  ASSERT_TRUE(StartObservedProxy({"--log-all"}));
  EXPECT_EQ(StatusCodes(PageView().output), std::vector<int>{200});
  EXPECT_EQ(proxy_->Stop().code, 0);
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find(R"("method":"GET")"), std::string::npos);
  EXPECT_NE(LogLines()[0].find(R"("verdict":0,"rule":"not inspected")"), std::string::npos);
}

// The metrics page is the Prometheus text format, and counts what happened.
TEST_F(ObservedServiceTest, TheMetricsPageCountsTheDecisions) {
  ASSERT_TRUE(StartObservedProxy());
  EXPECT_EQ(StatusCodes(Upload("plan.docx", "the secret plan\n").output), std::vector<int>{403});
  EXPECT_EQ(StatusCodes(Upload("notes.txt", "meeting notes\n").output), std::vector<int>{200});
  const std::string page = Fetch("http://127.0.0.1:" + std::to_string(metricsPort_) + "/metrics");

  std::map<std::string, double> samples;
  std::istringstream lines(page);
  const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*(?:\{(?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*",?)*\})?) ([-+0-9.eE]+|\+Inf|NaN))");
  const std::regex comment(R"(# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* .+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    if (std::regex_match(line, comment)) continue;
    ASSERT_TRUE(std::regex_match(line, parts, sample)) << line;
    samples[parts[1]] = std::stod(parts[2]);
  }
  EXPECT_EQ(samples[R"(vorn_requests_total{verdict="forbidden",rule="fingerprint unknown"})"], 1);
  EXPECT_EQ(samples[R"(vorn_requests_total{verdict="allowed",rule="white list"})"], 1);
  EXPECT_EQ(samples["vorn_decision_seconds_count"], 2);
  EXPECT_EQ(samples[R"(vorn_decision_seconds_bucket{le="+Inf"})"], 2);
  EXPECT_GT(samples["vorn_judged_bytes_total"], 0);
  EXPECT_EQ(samples["vorn_popups_total"], 1);
  EXPECT_EQ(samples["vorn_policy_generation"], 1);
  EXPECT_EQ(samples["vorn_policy_last_reload_success"], 1);
  EXPECT_EQ(samples["vorn_audit_write_failures_total"], 0);
  EXPECT_EQ(samples.count("vorn_open_connections"), 1u);
  EXPECT_NE(Fetch("http://127.0.0.1:" + std::to_string(metricsPort_) + "/other").find("see /metrics"),
            std::string::npos);
  EXPECT_EQ(proxy_->Stop().code, 0);
}

// SIGHUP delivers the policy again and reopens the decision log (after
// logrotate moved it); the proxy keeps serving.
TEST_F(ObservedServiceTest, SighupReloadsThePolicyAndReopensTheLog) {
  ASSERT_TRUE(StartObservedProxy());
  EXPECT_EQ(StatusCodes(Upload("plan.docx", "the secret plan\n").output), std::vector<int>{403});
  std::filesystem::rename(DecisionLogPath(), DecisionLogPath() + ".1");
  proxy_->Signal(SIGHUP);
  EXPECT_NE(AwaitLine("changed: delivered as generation 2"), "");
  EXPECT_EQ(StatusCodes(Upload("plan.docx", "the secret plan\n").output), std::vector<int>{403});
  EXPECT_EQ(proxy_->Stop().code, 0);
  EXPECT_EQ(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find(R"("policy_generation":2)"), std::string::npos);
}

// SIGTERM lets an upload still being sent finish and reach the upstream,
// then the proxy exits 0.
TEST_F(ServiceTest, SigtermLetsAnUploadInFlightFinish) {
  ASSERT_TRUE(StartProxy());
  CurlRun slow;
  const std::string file = files_.Write("large.txt", std::string(300 * 1024, 'n'));
  std::thread upload([&] {
    slow = RunCurl(port_, {"--limit-rate 200k -F 'file=@" + file +
                           "' http://127.0.0.1:" + std::to_string(upstream_.Port()) + "/upload"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Exit exit = proxy_->Stop();
  upload.join();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(StatusCodes(slow.output), std::vector<int>{200}) << slow.output;
  ASSERT_EQ(upstream_.Requests().size(), 1u);
  EXPECT_NE(exit.out.find("proxy stopped"), std::string::npos);
}

// Under a UTF-8 locale file names of any script read as sent: on the 403
// page, on the proxy's line, in the popup and in the audit record.
TEST_F(ServiceTest, FileNamesReadInTheUsersCharacterSet) {
  std::vector<std::string> environment{"LANG=C.UTF-8"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (!entry.starts_with("LANG=") && !entry.starts_with("LC_") && !entry.starts_with("VORN_ACP=") &&
        !entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
      environment.push_back(entry);
  }
  ASSERT_TRUE(StartProxy({}, environment));
  const std::vector<std::string> names{
      "\xC3\x9C"
      "berweisung \xE2\x82\xAC.xlsx",
      "\xE6\x8A\xA5\xE5\x91\x8A.xlsx"};
  for (const std::string& name : names) {
    const CurlRun run = Upload(name, "figures\n");
    EXPECT_EQ(StatusCodes(run.output), std::vector<int>{403});
    EXPECT_NE(run.output.find(name + " may not leave this machine."), std::string::npos) << run.output;
  }
  const Exit exit = proxy_->Stop();
  const std::string popups = host_test::ReadFile(scratch_ / "proxy.err");
  VornHostProcess audit({"audit", "--root", root_}, scratch_ / "audit.err");
  const std::string records = audit.Wait().out;
  for (const std::string& name : names) {
    EXPECT_NE(exit.out.find("fingerprint unknown: " + name + " may not leave"), std::string::npos) << exit.out;
    EXPECT_NE(popups.find("File upload blocked: " + name + " may not leave"), std::string::npos) << popups;
    EXPECT_NE(records.find("  " + name + "  "), std::string::npos) << records;
  }
}

}  // namespace
}  // namespace vorn_proxy
