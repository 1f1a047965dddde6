#include "policy/service_policy_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/policy/logged_messages.h"
#include "tests/policy/policy_service_double.h"
#include "tests/support/framework_double.h"

namespace {

using namespace std::string_literals;

constexpr char16_t kAnalysisFunction[] = u"CServicePolicyAnalysis::AnalysisPolicy";

constexpr char kEnabled[] = "net_protection.web_upload.enabled";
constexpr char kLargeFileEnabled[] = "net_protection.web_upload.large_file.enabled";
constexpr char kMaxValue[] = "net_protection.web_upload.large_file.max_value";
constexpr char kPermit[] = "net_protection.web_upload.large_file.permit";
constexpr char kWhiteList[] = "net_protection.web_upload.white_list.list";
constexpr char kDlpEnabled[] = "net_protection.web_upload.dlp.enabled";
constexpr char kLogReportEnabled[] = "net_protection.web_upload.log_report.enabled";
constexpr char kMessageEnabled[] = "net_protection.web_upload.message.enabled";
constexpr char kMessage[] = "net_protection.web_upload.message";

constexpr char kWhiteListText[] =
    R"([{"url":"upload.example:8080/files/put?id=3","type":"doc,pdf"},{"url":"10.1.*.*"}])";

std::string Describe(const WebUploadPolicy& p) {
  std::string text =
      "enabled=" + std::to_string(p.enabled) + " large_file.enabled=" + std::to_string(p.large_file_enabled) +
      " max_value=" + std::to_string(p.large_file_max_value) + " permit=" + std::to_string(p.large_file_permit) +
      " dlp=" + std::to_string(p.dlp_enabled) + " log_report=" + std::to_string(p.log_report_enabled) +
      " message.enabled=" + std::to_string(p.message_enabled) + " message=[" + p.message + "] list:";
  for (const WhiteListEntry& e : p.white_list_list)
    text += " {" + e.host + "|" + e.path + "|" + std::to_string(e.port) + "|" + e.type + "}";
  return text;
}

// The policy the full answers of the fixture give.
WebUploadPolicy FullPolicy() {
  WebUploadPolicy policy;
  policy.enabled = true;
  policy.large_file_enabled = false;
  policy.large_file_max_value = 200;
  policy.large_file_permit = true;
  policy.white_list_list = {{"upload.example", "files/put", 8080, "doc,pdf"}, {"10.1.*.*", "", 0, ""}};
  policy.dlp_enabled = true;
  policy.log_report_enabled = true;
  policy.message_enabled = true;
  policy.message = "blocked";
  return policy;
}

// The framework double supplies the conversions and captures the log lines;
// the policy double plays "datamonplugin.ext", loaded before any Init.
class ServicePolicyAnalysisTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll"));
    ASSERT_TRUE(FrameworkDoubleLoad("module.base"));
    state_ = LoadPolicyServiceDouble(POLICY_SERVICE_DOUBLE_PATH);
    ASSERT_NE(state_, nullptr) << dlerror();
  }

  void SetUp() override {
    ASSERT_NE(state_, nullptr);
    *state_ = {};
    AnswerFullPolicy();
    reader_.Init();
    FrameworkDoubleReset();
  }

  void AnswerFullPolicy() {
    state_->answers = {
        {kEnabled, PolicyAnswer::Bool(true)},
        {kLargeFileEnabled, PolicyAnswer::Bool(false)},
        {kMaxValue, PolicyAnswer::Int64(200)},
        {kPermit, PolicyAnswer::Int64(1)},
        {kWhiteList, PolicyAnswer::Text(kWhiteListText)},
        {kDlpEnabled, PolicyAnswer::Bool(true)},
        {kLogReportEnabled, PolicyAnswer::Bool(true)},
        {kMessageEnabled, PolicyAnswer::Bool(true)},
        {kMessage, PolicyAnswer::Text("blocked")},
    };
  }

  WebUploadPolicy Refresh() {
    reader_.AnalysisPolicy();
    return *reader_.Snapshot();
  }

  std::vector<std::string> AskedKeys() const {
    std::vector<std::string> keys;
    for (const PolicyCall& call : state_->calls) keys.push_back(call.key);
    return keys;
  }

  static PolicyServiceDoubleState* state_;
  CServicePolicyAnalysis reader_;
};

PolicyServiceDoubleState* ServicePolicyAnalysisTest::state_ = nullptr;

// Every setting is read once, in order, with its own operation, the scope
// "client_management" and 0 reserved, and logged on success.
TEST_F(ServicePolicyAnalysisTest, ReadsEverySettingInOrder) {
  state_->calls.clear();
  EXPECT_EQ(Describe(Refresh()), Describe(FullPolicy()));

  const std::pair<const char*, const char*> expectedCalls[] = {
      {"GetBoolValue", kEnabled},          {"GetBoolValue", kLargeFileEnabled}, {"GetInt64Value", kMaxValue},
      {"GetInt64Value", kPermit},          {"GetJsonValue", kWhiteList},        {"GetBoolValue", kDlpEnabled},
      {"GetBoolValue", kLogReportEnabled}, {"GetBoolValue", kMessageEnabled},   {"GetStringValue", kMessage},
  };
  ASSERT_EQ(state_->calls.size(), std::size(expectedCalls));
  for (size_t i = 0; i < std::size(expectedCalls); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(state_->calls[i].operation, expectedCalls[i].first);
    EXPECT_EQ(state_->calls[i].key, expectedCalls[i].second);
    EXPECT_EQ(state_->calls[i].scope, "client_management");
    EXPECT_EQ(state_->calls[i].reserved, 0);
  }

  EXPECT_EQ(LoggedMessages(kAnalysisFunction),
            (std::vector<std::string>{
                "30 net_protection.web_upload.large_file.enabled success, value is 0",
                "30 net_protection.web_upload.large_file.max_value success, value is 200",
                "30 net_protection.web_upload.large_file.permit success, value is 1",
                "30 net_protection.web_upload.white_list.list success, content is "s + kWhiteListText,
                "30 net_protection.web_upload.dlp.enabled success, value is 1",
                "30 net_protection.web_upload.log_report.enabled success, value is 1",
                "30 net_protection.web_upload.message.enabled success, value is 1",
                "30 net_protection.web_upload.message success, value is blocked",
            }));
}

// The white list's entry lines come before its success line.
TEST_F(ServicePolicyAnalysisTest, WhiteListIsLoggedAfterItsEntries) {
  Refresh();
  std::vector<std::u16string> lines;
  for (const auto& line : framework_double::LoggedLines()) lines.push_back(line.text);
  const auto position = [&](std::u16string_view part) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(part) != std::u16string::npos) return i;
    return lines.size();
  };
  const size_t lastEntry = position(u"url:10.1.*.*,path:,port:0");
  ASSERT_LT(lastEntry, lines.size());
  EXPECT_LT(lastEntry, position(u"white_list.list success"));
}

// Init finds the entry point and says so.
TEST_F(ServicePolicyAnalysisTest, InitLogsTheFoundEntryPoint) {
  CServicePolicyAnalysis reader;
  reader.Init();
  EXPECT_EQ(LoggedMessages(u"CServicePolicyAnalysis::Init"), std::vector<std::string>{"30 GetServiceInterface:1"});
}

// With the master switch off only that key is read; the rest keep defaults.
TEST_F(ServicePolicyAnalysisTest, MasterSwitchOffReadsOneKey) {
  state_->answers[kEnabled] = PolicyAnswer::Bool(false);
  Refresh();  // a full refresh before must not leave anything behind
  state_->calls.clear();
  FrameworkDoubleReset();
  EXPECT_EQ(Describe(Refresh()), Describe(WebUploadPolicy{}));
  EXPECT_EQ(AskedKeys(), std::vector<std::string>{kEnabled});
  EXPECT_EQ(LoggedMessages(kAnalysisFunction),
            std::vector<std::string>{"30 net_protection.web_upload.enabled is false, so not control uploadFile, "
                                     "net_protection.web_upload.enabled=0"});
}

// A key whose read fails, or whose value is of another kind, keeps its
// default (not the value of the refresh before); the other keys are read.
TEST_F(ServicePolicyAnalysisTest, EachFailingKeyKeepsItsDefault) {
  const WebUploadPolicy defaults;
  const struct {
    const char* key;
    PolicyAnswer answer;
    std::function<void(WebUploadPolicy&)> expectDefault;
  } cases[] = {
      {kLargeFileEnabled, PolicyAnswer::Failure(5, "denied"), [&](auto& p) { p.large_file_enabled = true; }},
      {kMaxValue, PolicyAnswer::Failure(6, "missing"), [&](auto& p) { p.large_file_max_value = 50; }},
      {kPermit, PolicyAnswer::Failure(-7, "\xE5\x90\x8D"), [&](auto& p) { p.large_file_permit = false; }},
      {kWhiteList, PolicyAnswer::Failure(8, ""), [&](auto& p) { p.white_list_list.clear(); }},
      {kDlpEnabled, PolicyAnswer::Failure(9, "x"), [&](auto& p) { p.dlp_enabled = false; }},
      {kLogReportEnabled, PolicyAnswer::Failure(10, "x"), [&](auto& p) { p.log_report_enabled = false; }},
      {kMessageEnabled, PolicyAnswer::Failure(11, "x"), [&](auto& p) { p.message_enabled = false; }},
      {kMessage, PolicyAnswer::Failure(12, "x"), [&](auto& p) { p.message.clear(); }},
      {kMaxValue, PolicyAnswer::Text("100"), [&](auto& p) { p.large_file_max_value = 50; }},
      {kLargeFileEnabled, PolicyAnswer::Int64(0), [&](auto& p) { p.large_file_enabled = true; }},
      {kMessage, PolicyAnswer::Bool(true), [&](auto& p) { p.message.clear(); }},
      {kEnabled, PolicyAnswer::Failure(13, "no policy"), [&](auto& p) { p = defaults; }},
      {kEnabled, PolicyAnswer::Int64(1), [&](auto& p) { p = defaults; }},
  };
  for (const auto& c : cases) {
    const PolicyAnswer& answer = c.answer;
    SCOPED_TRACE(std::string(c.key) + " answered " + answer.text);
    AnswerFullPolicy();
    ASSERT_EQ(Describe(Refresh()), Describe(FullPolicy()));
    state_->answers[c.key] = answer;
    state_->calls.clear();
    FrameworkDoubleReset();

    WebUploadPolicy expected = FullPolicy();
    c.expectDefault(expected);
    EXPECT_EQ(Describe(Refresh()), Describe(expected));
    EXPECT_EQ(state_->calls.size(), std::string(c.key) == kEnabled ? 1u : 9u);

    const bool failure = answer.kind == PolicyAnswer::Kind::kFailure;
    const std::string failureLine = "35 "s + c.key +
                                    " failed, code=" + std::to_string(failure ? answer.code : kDoubleWrongKind) +
                                    ",msg=" + (failure ? answer.text : kDoubleWrongKindMsg);
    const std::vector<std::string> messages = LoggedMessages(kAnalysisFunction);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), failureLine), 1);
    for (const std::string& message : messages)
      EXPECT_EQ(message.find(std::string(c.key) + " success"), std::string::npos) << message;
  }
}

// The limit keeps the low 32 bits of the host's value and the permit is true
// only for 1; both success lines show the value as received.
TEST_F(ServicePolicyAnalysisTest, SixtyFourBitValues) {
  const struct {
    int64_t maxValue;
    int64_t permit;
    uint32_t storedMaxValue;
    bool storedPermit;
  } cases[] = {
      {4294967297, 1, 1, true},
      {-1, 2, 4294967295u, false},
      {0, -1, 0, false},
      {INT64_MIN, 0, 0, false},
      {INT64_MAX, 4294967297, 4294967295u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxValue);
    state_->answers[kMaxValue] = PolicyAnswer::Int64(c.maxValue);
    state_->answers[kPermit] = PolicyAnswer::Int64(c.permit);
    FrameworkDoubleReset();
    const WebUploadPolicy policy = Refresh();
    EXPECT_EQ(policy.large_file_max_value, c.storedMaxValue);
    EXPECT_EQ(policy.large_file_permit, c.storedPermit);
    const std::vector<std::string> messages = LoggedMessages(kAnalysisFunction);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[1],
              "30 net_protection.web_upload.large_file.max_value success, value is " + std::to_string(c.maxValue));
    EXPECT_EQ(messages[2],
              "30 net_protection.web_upload.large_file.permit success, value is " + std::to_string(c.permit));
  }
}

// The message is stored with every byte the host gave, NULs included.
TEST_F(ServicePolicyAnalysisTest, MessageWithNulIsKeptWhole) {
  const std::string message = "line\0after"s;
  state_->answers[kMessage] = PolicyAnswer::Text(message);
  EXPECT_EQ(Refresh().message, message);
}

// A refresh replaces the list: the same answers twice give the same policy.
TEST_F(ServicePolicyAnalysisTest, TwoRefreshesGiveTheSameList) {
  const WebUploadPolicy first = Refresh();
  const WebUploadPolicy second = Refresh();
  EXPECT_EQ(second.white_list_list.size(), 2u);
  EXPECT_EQ(Describe(second), Describe(first));
}

// A white list that is not JSON or not an array gives no entries, and its
// success line is still written with the text.
TEST_F(ServicePolicyAnalysisTest, UnusableWhiteListStillLogsItsText) {
  for (const char* text : {"", "not json", R"({"url":"a"})", R"(["a",5])"}) {
    SCOPED_TRACE(text);
    state_->answers[kWhiteList] = PolicyAnswer::Text(text);
    FrameworkDoubleReset();
    EXPECT_TRUE(Refresh().white_list_list.empty());
    const std::vector<std::string> messages = LoggedMessages(kAnalysisFunction);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[3], "30 net_protection.web_upload.white_list.list success, content is "s + text);
  }
}

// A failure text that fills the whole record without a NUL is logged up to
// the record's end and no further.
TEST_F(ServicePolicyAnalysisTest, FailureTextFillingTheRecordIsBounded) {
  const std::string filling(sizeof(ServiceError::msg), 'm');
  state_->answers[kDlpEnabled] = PolicyAnswer::Failure(4, filling + "beyond");
  Refresh();
  const std::vector<std::string> messages = LoggedMessages(kAnalysisFunction);
  const std::string expected = "35 "s + kDlpEnabled + " failed, code=4,msg=" + filling;
  EXPECT_EQ(std::count(messages.begin(), messages.end(), expected), 1);
}

// An entry point that answers null leaves the defaults, calls nothing and logs nothing.
TEST_F(ServicePolicyAnalysisTest, NullServiceLeavesTheDefaults) {
  Refresh();
  state_->serviceAvailable = false;
  state_->calls.clear();
  FrameworkDoubleReset();
  EXPECT_EQ(Describe(Refresh()), Describe(WebUploadPolicy{}));
  EXPECT_TRUE(state_->calls.empty());
  EXPECT_TRUE(LoggedMessages(kAnalysisFunction).empty());
}

}  // namespace
