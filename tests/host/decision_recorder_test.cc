// The decision log as logrotate and an investigator meet it: one JSON line
// per decision, moved aside when it would pass its size, written on from
// the start after copytruncate, reopened after a move; the request line and
// Host field read from the judged bytes.

#include "host/vorn_host/decision_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/host_test_support.h"

namespace {

using vorn_host::Decision;
using vorn_host::DecisionRecorder;
using vorn_host::RequestOutcome;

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
  ASSERT_TRUE(recorder.Open({path, 1000, false, false}, error)) << error;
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
  EXPECT_NE(
      recorder.Metrics().Render({}).find(R"(vorn_requests_total{verdict="not inspected",rule="not inspected"} 1)"),
      std::string::npos);
}

// After copytruncate the next line lands at the start of the emptied file;
// after a move, Reopen makes a new file at the path.
TEST(DecisionRecorderTest, FollowsCopytruncateAndReopensAfterAMove) {
  host_test::TempDir directory;
  const std::string path = directory / "decisions.jsonl";
  DecisionRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Open({path, 0, false, false}, error)) << error;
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

}  // namespace
