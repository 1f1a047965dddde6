// The decision log as logrotate and an investigator meet it: one JSON line
// per decision, moved aside when it would pass its size, written on from
// the start after copytruncate, reopened after a move; the request line and
// Host field read from the judged bytes. Every request's end: a line of its
// own in the decision log when the front end answered it itself, a count by
// outcome, and an access-log line for each when that log is on.

#include "host/vorn_host/decision_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/host_test_support.h"

namespace {

using vorn_host::Decision;
using vorn_host::DecisionRecorder;
using vorn_host::RequestOutcome;
using vorn_proxy::AnsweredRequest;
using vorn_proxy::AnswerOutcome;

constexpr char kRequest[] =
    "POST http://share.example.test/upload HTTP/1.1\r\nhost:  share.example.test \r\nContent-Length: 0\r\n\r\n";

RequestOutcome Forbidden() {
  RequestOutcome outcome;
  outcome.verdict = 2;
  outcome.files.push_back({"plan.docx", 16, vorn_host::DecisionRule::kFingerprintUnknown, "", ""});
  return outcome;
}

size_t Lines(const std::string& path) {
  const std::string text = host_test::ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DecisionRecorderTest, SummarizesTheRequestLineAndHost) {
  const vorn_host::RequestSummary summary = vorn_host::SummarizeRequest(kRequest);
  EXPECT_EQ(summary.method, "POST");
  EXPECT_EQ(summary.target, "http://share.example.test/upload");
  EXPECT_EQ(summary.host, "share.example.test");
}

// Not-inspected requests are counted, not written; the rest are written
// until the file would pass its size, then it moves to PATH.1.
TEST(DecisionRecorderTest, WritesJudgedRequestsAndRotatesBySize) {
  host_test::TempDir directory;
  const std::string path = directory / "decisions.jsonl";
  DecisionRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open({path, 1000, false, false, "", 0}, error)) << error;
  const RequestOutcome forbidden = Forbidden();
  RequestOutcome passed;
  const Decision judged{std::chrono::system_clock::now(), "10.0.0.7", "192.0.2.1:80", kRequest, &forbidden, {}, 3};
  const Decision notInspected{std::chrono::system_clock::now(), "10.0.0.7", "192.0.2.1:80", kRequest, &passed, {}, 3};
  recorder.Record(notInspected);
  EXPECT_EQ(Lines(path), 0u);
  for (int i = 0; i < 4; ++i) recorder.Record(judged);
  EXPECT_GE(Lines(path + ".1"), 1u);
  EXPECT_GE(Lines(path), 1u);
  EXPECT_EQ(Lines(path) + Lines(path + ".1"), 4u);
  EXPECT_LE(std::filesystem::file_size(path), 1000u);
  EXPECT_NE(recorder.Metrics().Render({}).find(
                R"(vorn_judged_requests_total{verdict="not inspected",rule="not inspected"} 1)"),
            std::string::npos);
}

// After copytruncate the next line lands at the start of the emptied file;
// after a move, Reopen makes a new file at the path.
TEST(DecisionRecorderTest, FollowsCopytruncateAndReopensAfterAMove) {
  host_test::TempDir directory;
  const std::string path = directory / "decisions.jsonl";
  DecisionRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open({path, 0, false, false, "", 0}, error)) << error;
  const RequestOutcome forbidden = Forbidden();
  const Decision judged{std::chrono::system_clock::now(), "10.0.0.7", "192.0.2.1:80", kRequest, &forbidden, {}, 1};
  recorder.Record(judged);
  std::filesystem::resize_file(path, 0);
  recorder.Record(judged);
  const std::string text = host_test::ReadFile(path);
  EXPECT_EQ(Lines(path), 1u);
  EXPECT_TRUE(text.starts_with("{\"time\":")) << text;

  std::filesystem::rename(path, path + ".moved");
  ASSERT_TRUE(recorder.Reopen(error)) << error;
  recorder.Record(judged);
  EXPECT_EQ(Lines(path), 1u);
  EXPECT_EQ(Lines(path + ".moved"), 1u);
}

AnsweredRequest Answered(int status, AnswerOutcome outcome, std::string reason) {
  AnsweredRequest answered;
  answered.Begin("10.0.0.7");
  answered.method = "PUT";
  answered.target = "/f";
  answered.host = "share.example.test";
  answered.destination = "192.0.2.1:80";
  answered.requestBytes = 120;
  answered.Answered(status, outcome, std::move(reason));
  return answered;
}

// Refused and failed requests are written to the decision log with their
// status and reason; forwarded and forbidden ones are not (the judgement
// has its own line); each is counted once by outcome, every outcome shown
// from zero; the access log has one line per request.
TEST(DecisionRecorderTest, AccountsEveryRequestByOutcome) {
  host_test::TempDir directory;
  const std::string decisions = directory / "decisions.jsonl";
  const std::string access = directory / "access.jsonl";
  DecisionRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open({decisions, 0, false, false, access, 0}, error)) << error;
  recorder.RecordAnswer(Answered(200, AnswerOutcome::kForwarded, ""));
  recorder.RecordAnswer(Answered(403, AnswerOutcome::kForbidden, "forbidden by policy"));
  recorder.RecordAnswer(Answered(413, AnswerOutcome::kTooLarge, "larger than 1000 bytes"));
  recorder.RecordAnswer(Answered(502, AnswerOutcome::kUpstreamFailed, "unreachable"));
  recorder.RecordAnswer(Answered(0, AnswerOutcome::kClientLeft, "left"));

  const std::string logged = host_test::ReadFile(decisions);
  EXPECT_EQ(Lines(decisions), 2u) << logged;
  EXPECT_NE(logged.find(R"("client":"10.0.0.7","method":"PUT","host":"share.example.test","url":"/f",)"
                        R"("destination":"192.0.2.1:80","status":413,"outcome":"too_large",)"
                        R"("reason":"larger than 1000 bytes"})"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(R"("status":502,"outcome":"upstream_failed")"), std::string::npos) << logged;

  EXPECT_EQ(Lines(access), 5u);
  EXPECT_NE(host_test::ReadFile(access).find(R"("status":200,"outcome":"forwarded","request_bytes":120,)"),
            std::string::npos);

  const std::string page = recorder.Metrics().Render({});
  for (const char* sample :
       {R"(vorn_requests_total{outcome="forwarded"} 1)", R"(vorn_requests_total{outcome="forbidden"} 1)",
        R"(vorn_requests_total{outcome="too_large"} 1)", R"(vorn_requests_total{outcome="upstream_failed"} 1)",
        R"(vorn_requests_total{outcome="client_left"} 1)", R"(vorn_requests_total{outcome="timeout"} 0)"})
    EXPECT_NE(page.find(sample), std::string::npos) << sample << "\n" << page;
}

// [log] access switches the access log on in the root's log directory; a
// value that is neither true nor false is refused, not taken as off.
TEST(DecisionRecorderTest, AccessLogSettingIsASwitch) {
  host_test::TempDir root;
  vorn_host::DecisionLogSettings settings;
  std::string error;
  ASSERT_TRUE(vorn_host::ReadDecisionLogSettings(root.Path(), settings, error)) << error;
  EXPECT_TRUE(settings.accessPath.empty());
  host_test::WriteFile(root / "framework.ini", "[paths]\nlog = logs\n[log]\naccess = true\n");
  ASSERT_TRUE(vorn_host::ReadDecisionLogSettings(root.Path(), settings, error)) << error;
  EXPECT_EQ(std::filesystem::path(settings.accessPath), std::filesystem::path(root / "logs") / "access.jsonl");
  host_test::WriteFile(root / "framework.ini", "[log]\naccess = ture\n");
  EXPECT_FALSE(vorn_host::ReadDecisionLogSettings(root.Path(), settings, error));
  EXPECT_NE(error.find("[log] access"), std::string::npos) << error;
}

}  // namespace
