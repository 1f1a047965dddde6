// The outcome of a request is read off the decision's log lines as the log
// writer sees them: each file's rule, including the fingerprint check's
// silent yes, which only the next line reveals, whatever the file is named.

#include "host/runtime/request_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorn_host::DecisionRule;

// The line as the module frames it; a message starting "line:" is a whole
// line of another function already.
std::string DecisionLine(const std::string& message) {
  if (message.starts_with("line:")) return message;
  return "line:107 CWebUploadBiz::DoPolicy::<lambda_a45aa40617d1aabeed676a28e8445443>::operator (): " + message +
         " LastError=0 errno=0";
}

// The fingerprint check's question to the engine about the head of `name`.
std::string HeadQuery(const std::string& name) {
  return "line:66 CDlpPreventLeakageBiz::DoProcess: fileName:" + name +
         ", fileMd5_1K:0123456789abcdef0123456789abcdef, sentCount_1K:0 LastError=0 errno=0";
}

// A message "dispatch fault:N" stands for the engine's fault N on the thread.
constexpr std::string_view kDispatchFault = "dispatch fault:";

struct ExpectedFile {
  std::string name;
  uint32_t size;
  DecisionRule rule;
};

struct OutcomeCase {
  const char* name;
  std::vector<std::string> messages;
  int32_t verdict;
  std::vector<ExpectedFile> files;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class RequestOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(RequestOutcomeTest, EachFileGetsTheRuleThatSettledIt) {
  vorn_host::OutcomeBuilder builder;
  builder.OnLogLine("line:88 CWebUploadFileCtrl::OnHttpRecevice: request LastError=0 errno=0");
  for (const std::string& message : GetParam().messages) {
    if (message.starts_with(kDispatchFault)) {
      builder.OnDispatchFault(std::stoi(message.substr(kDispatchFault.size())));
    } else {
      builder.OnLogLine(DecisionLine(message));
    }
  }
  const vorn_host::RequestOutcome outcome = builder.Finish(GetParam().verdict);
  ASSERT_EQ(outcome.files.size(), GetParam().files.size());
  for (size_t i = 0; i < outcome.files.size(); ++i) {
    EXPECT_EQ(outcome.files[i].name, GetParam().files[i].name) << i;
    EXPECT_EQ(outcome.files[i].size, GetParam().files[i].size) << i;
    EXPECT_EQ(outcome.files[i].rule, GetParam().files[i].rule) << i;
    if (outcome.files[i].rule == DecisionRule::kFingerprintUnknown) {
      EXPECT_EQ(outcome.files[i].headDigest, "0123456789abcdef0123456789abcdef") << i;
    }
  }
  EXPECT_EQ(outcome.Rule(), GetParam().files.empty() ? DecisionRule::kNotInspected : GetParam().files.back().rule);
}

INSTANTIATE_TEST_SUITE_P(
    DecisionLines, RequestOutcomeTest,
    testing::Values(
        OutcomeCase{"NoFile", {}, 0, {}},
        OutcomeCase{"LargeFileForbidden",
                    {"filename:big.iso, filesize:2097152", "large file upload forbidden"},
                    2,
                    {{"big.iso", 2097152, DecisionRule::kLargeFileForbidden}}},
        OutcomeCase{"LargeFileAllowed",
                    {"filename:big.iso, filesize:2097152", "large file upload allowed", "upload allowed"},
                    1,
                    {{"big.iso", 2097152, DecisionRule::kLargeFileAllowed}}},
        OutcomeCase{"FingerprintYesShowsAtTheNextFile",
                    {"filename:a.doc, filesize:10", "filename:b.txt, filesize:20",
                     "filename:b.txt is in WhiteUrlList, upload allowed", "filename:c.xls, filesize:30",
                     HeadQuery("c.xls"), "filename:c.xls upload forbidden"},
                    2,
                    {{"a.doc", 10, DecisionRule::kFingerprintKnown},
                     {"b.txt", 20, DecisionRule::kWhiteList},
                     {"c.xls", 30, DecisionRule::kFingerprintUnknown}}},
        OutcomeCase{"FingerprintYesShowsAtTheFinalLine",
                    {"filename:a.doc, filesize:10", "upload allowed"},
                    1,
                    {{"a.doc", 10, DecisionRule::kFingerprintKnown}}},
        OutcomeCase{"NamesThatLookLikeMessages",
                    {"filename:x, filesize:9, filesize:12", HeadQuery("x, filesize:9"),
                     "filename:x, filesize:9 upload forbidden"},
                    2,
                    {{"x, filesize:9", 12, DecisionRule::kFingerprintUnknown}}},
        OutcomeCase{"RefusedWithoutAskingTheEngine",
                    {"filename:c.xls, filesize:30", "filename:c.xls upload forbidden"},
                    2,
                    {{"c.xls", 30, DecisionRule::kNoEngine}}},
        OutcomeCase{
            "TheEnginesFaultRefusedIt",
            {"filename:a.doc, filesize:10", "dispatch fault:2", HeadQuery("a.doc"), "filename:a.doc upload forbidden",
             "filename:b.doc, filesize:20", "dispatch fault:3", HeadQuery("b.doc"), "filename:b.doc upload forbidden"},
            2,
            {{"a.doc", 10, DecisionRule::kDispatchUnreadable}, {"b.doc", 20, DecisionRule::kDispatchBusy}}},
        OutcomeCase{"AFaultOfAnotherFileLeavesItUnknown",
                    {"filename:a.doc, filesize:10", "dispatch fault:1", "filename:a.doc upload forbidden",
                     "filename:b.doc, filesize:20", HeadQuery("b.doc"), "filename:b.doc upload forbidden"},
                    2,
                    {{"a.doc", 10, DecisionRule::kNoEngine}, {"b.doc", 20, DecisionRule::kFingerprintUnknown}}},
        OutcomeCase{
            "DecidingLineNotSeen", {"filename:a.doc, filesize:10"}, 2, {{"a.doc", 10, DecisionRule::kUnknown}}}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

}  // namespace
