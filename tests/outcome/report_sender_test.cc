#include "outcome/report_sender.h"

#include <gtest/gtest.h>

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

// While the audit service module is missing every submission answers -1
// without a call; the first submission after the module appears finds it, and
// later ones reuse it without another lookup.
TEST(ReportSenderTest, FindsTheServiceOnceItAppears) {
  ASSERT_TRUE(framework_double::LoadAll());
  CReportSender& sender = ProcessReportSender();
  EXPECT_EQ(sender.SubmitLog("web_upload_log", "{}").code, -1);
  EXPECT_EQ(sender.SubmitLog("web_upload_log", "{}").code, -1);
  EXPECT_TRUE(outcome_double::Doubles().submissions.empty());

  ASSERT_TRUE(FrameworkDoubleLoad("module.framework.external"));
  outcome_double::Doubles().submitCode = 0;
  EXPECT_EQ(sender.SubmitLog("web_upload_log", "{\"a\":1}").code, 0);
  outcome_double::Doubles().submitCode = 3;
  EXPECT_EQ(sender.SubmitLog("web_upload_log", "{\"a\":2}").code, 3);

  const auto& submissions = outcome_double::Doubles().submissions;
  ASSERT_EQ(submissions.size(), 2u);
  EXPECT_EQ(submissions[0].logType, "web_upload_log");
  EXPECT_EQ(submissions[1].document, "{\"a\":2}");
  EXPECT_EQ(AuditFactoryCalls(), 1u);
  EXPECT_EQ(&sender, &ProcessReportSender());
}

}  // namespace
