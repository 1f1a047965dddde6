#include "outcome/report_sender.h"

#include <gtest/gtest.h>

#include "outcome/web_upload_report.h"
#include "tests/outcome/outcome_doubles.h"
#include "tests/support/framework_double.h"

// Its own executable: the sender keeps the service it found for the life of
// the process, and this scenario needs a process that has not found it yet.

namespace {

size_t AuditFactoryCalls() {
  size_t calls = 0;
  for (const auto& call : framework_double::FactoryCalls())
    if (call.iid == iid::kAuditReportService) ++calls;
  return calls;
}

std::vector<std::u16string> ReportResults() {
  std::vector<std::u16string> results;
  for (const auto& line : framework_double::LoggedLines()) {
    const size_t at = line.text.find(u"reportlog is:");
    if (at != std::u16string::npos) results.push_back(line.text.substr(at, line.text.find(u',', at) - at));
  }
  return results;
}

// While the audit service module is missing every report fails without a
// submission; the first report after the module appears finds it, and later
// ones reuse it without another lookup.
TEST(ReportSenderTest, FindsTheServiceOnceItAppears) {
  ASSERT_TRUE(framework_double::LoadAll());
  CWebUploadReport report;
  report.url = "example.com/u";
  report.fileName = "a.txt";
  report.result = true;
  report.Report();
  report.Report();
  EXPECT_EQ(ProcessReportSender().SubmitLog("web_upload_log", "{}").code, -1);
  EXPECT_TRUE(outcome_double::Doubles().submissions.empty());

  ASSERT_TRUE(FrameworkDoubleLoad("module.framework.external"));
  report.Report();
  outcome_double::Doubles().submitCode = 3;
  EXPECT_EQ(ProcessReportSender().SubmitLog("file_audit", "{\"a\":2}").code, 3);

  EXPECT_EQ(ReportResults(),
            (std::vector<std::u16string>{u"reportlog is:fail", u"reportlog is:fail", u"reportlog is:success"}));
  const auto& submissions = outcome_double::Doubles().submissions;
  ASSERT_EQ(submissions.size(), 2u);
  EXPECT_EQ(submissions[0].logType, "web_upload_log");
  EXPECT_EQ(submissions[1].logType, "file_audit");
  EXPECT_EQ(submissions[1].document, "{\"a\":2}");
  EXPECT_EQ(AuditFactoryCalls(), 1u);
}

}  // namespace
