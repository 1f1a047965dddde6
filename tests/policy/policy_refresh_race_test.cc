// Refreshes race requests on many threads: every request sees one complete
// refresh, the old one or the new one, never the defaults of a refresh in
// progress and never the white list of two overlapping refreshes.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "policy/service_policy_analysis.h"
#include "tests/policy/policy_service_double.h"
#include "tests/support/framework_double.h"

namespace {

constexpr int kRequestThreads = 8;
constexpr int kRefreshes = 300;

// The host's answers for one policy, told apart by every field a request reads.
struct HostPolicy {
  const char* whiteList;
  size_t entries;
  int64_t maxValue;
  const char* message;
};

constexpr HostPolicy kPolicyA = {R"([{"url":"a1.example"},{"url":"a2.example:8443"}])", 2, 10, "policy A"};
constexpr HostPolicy kPolicyB = {R"([{"url":"b1.example"},{"url":"b2.example"},{"url":"b3.example/up"}])", 3, 20,
                                 "policy B"};

std::map<std::string, PolicyAnswer> AnswersOf(const HostPolicy& policy) {
  return {
      {"net_protection.web_upload.enabled", PolicyAnswer::Bool(true)},
      {"net_protection.web_upload.large_file.enabled", PolicyAnswer::Bool(true)},
      {"net_protection.web_upload.large_file.max_value", PolicyAnswer::Int64(policy.maxValue)},
      {"net_protection.web_upload.large_file.permit", PolicyAnswer::Int64(0)},
      {"net_protection.web_upload.white_list.list", PolicyAnswer::Text(policy.whiteList)},
      {"net_protection.web_upload.dlp.enabled", PolicyAnswer::Bool(true)},
      {"net_protection.web_upload.log_report.enabled", PolicyAnswer::Bool(true)},
      {"net_protection.web_upload.message.enabled", PolicyAnswer::Bool(true)},
      {"net_protection.web_upload.message", PolicyAnswer::Text(policy.message)},
  };
}

bool IsWhole(const WebUploadPolicy& seen, const HostPolicy& policy) {
  return seen.enabled && seen.large_file_max_value == policy.maxValue && seen.message == policy.message &&
         seen.white_list_list.size() == policy.entries;
}

// What the request threads saw that no single refresh gave.
struct Observations {
  std::atomic<int> switchedOff{0};
  std::atomic<int> mixed{0};
  std::atomic<int> requests{0};
};

class PolicyRefreshRaceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll"));
    ASSERT_TRUE(FrameworkDoubleLoad("module.base"));
    state_ = LoadPolicyServiceDouble(POLICY_SERVICE_DOUBLE_PATH);
    ASSERT_NE(state_, nullptr);
  }

  void SetUp() override {
    ASSERT_NE(state_, nullptr);
    *state_ = {};
    state_->answers = AnswersOf(kPolicyA);
    reader_.Init();
    reader_.AnalysisPolicy();
  }

  // Runs `refresh` on its threads while request threads judge by snapshot
  // until every refresh is done.
  void RaceRequestsAgainst(int refreshThreads, const std::function<void()>& refresh) {
    std::atomic<int> refreshersLeft{refreshThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRequestThreads; ++t)
      threads.emplace_back([&] {
        while (refreshersLeft.load() > 0) JudgeOneRequest();
      });
    for (int t = 0; t < refreshThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kRefreshes; ++i) refresh();
        --refreshersLeft;
      });
    for (std::thread& thread : threads) thread.join();
  }

  void JudgeOneRequest() {
    ++seen_.requests;
    if (!reader_.Enabled()) {
      ++seen_.switchedOff;
      return;
    }
    const PolicySnapshot snapshot = reader_.Snapshot();
    if (!IsWhole(*snapshot, kPolicyA) && !IsWhole(*snapshot, kPolicyB)) ++seen_.mixed;
  }

  static PolicyServiceDoubleState* state_;
  CServicePolicyAnalysis reader_;
  Observations seen_;
};

PolicyServiceDoubleState* PolicyRefreshRaceTest::state_ = nullptr;

// One refresher alternates the host's answers between two policies.
TEST_F(PolicyRefreshRaceTest, RequestsSeeTheOldOrTheNewPolicy) {
  int round = 0;
  RaceRequestsAgainst(1, [&] {
    state_->answers = AnswersOf(++round % 2 ? kPolicyB : kPolicyA);
    reader_.AnalysisPolicy();
  });
  EXPECT_GT(seen_.requests.load(), 0);
  EXPECT_EQ(seen_.switchedOff.load(), 0);
  EXPECT_EQ(seen_.mixed.load(), 0);
}

// Overlapping refreshes of the same answers each publish their own list.
TEST_F(PolicyRefreshRaceTest, OverlappingRefreshesNeverDoubleTheList) {
  RaceRequestsAgainst(4, [&] { reader_.AnalysisPolicy(); });
  EXPECT_GT(seen_.requests.load(), 0);
  EXPECT_EQ(seen_.switchedOff.load(), 0);
  EXPECT_EQ(seen_.mixed.load(), 0);
  EXPECT_TRUE(IsWhole(*reader_.Snapshot(), kPolicyA));
}

}  // namespace
