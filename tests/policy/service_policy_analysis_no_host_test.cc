#include <gtest/gtest.h>

#include "platform/library.h"
#include "policy/service_policy_analysis.h"
#include "tests/policy/logged_messages.h"
#include "tests/support/framework_double.h"

namespace {

// Without "datamonplugin.ext" in the process, Init finds nothing and logs
// nothing, and a refresh leaves every setting at its default.
TEST(ServicePolicyAnalysisNoHostTest, HostModuleNotLoadedLeavesTheDefaults) {
  ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll"));
  ASSERT_TRUE(FrameworkDoubleLoad("module.base"));
  ASSERT_EQ(platform::FindLoadedModule("datamonplugin.ext"), nullptr);

  CServicePolicyAnalysis reader;
  reader.Init();
  reader.AnalysisPolicy();
  const WebUploadPolicy policy = *reader.Snapshot();

  EXPECT_FALSE(reader.Enabled());
  EXPECT_FALSE(policy.enabled);
  EXPECT_TRUE(policy.large_file_enabled);
  EXPECT_EQ(policy.large_file_max_value, 50u);
  EXPECT_TRUE(policy.white_list_list.empty());
  EXPECT_TRUE(LoggedMessages(u"CServicePolicyAnalysis::Init").empty());
  EXPECT_TRUE(LoggedMessages(u"CServicePolicyAnalysis::AnalysisPolicy").empty());
}

}  // namespace
