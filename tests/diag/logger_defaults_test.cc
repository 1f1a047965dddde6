// The logger without "dslog.dat" in the framework's directory: defaults for
// the life of the process.

#include "diag/logger.h"

#include <gtest/gtest.h>

#include "diag/log.h"
#include "tests/diag/logger_test_support.h"

namespace {

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new logger_test::FrameworkWithLogConfig("defaults", std::nullopt));

// The missing file is looked for once; lines of 30 and 35 reach the writer,
// 25 does not, and the writer gets the defaults.
TEST(LoggerDefaultsTest, MissingFileKeepsDefaults) {
  EXPECT_FALSE(diag::LoadLogConfig());
  EXPECT_TRUE(diag::LoadLogConfig());

  VORN_LOG(diag::kLevelRequest, u"A::B", u"request");
  VORN_LOG(diag::kLevelInfo, u"A::B", u"info");
  VORN_LOG(diag::kLevelPolicyFailure, u"A::B", u"policy");
  const auto lines = framework_double::LoggedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, diag::kLevelInfo);
  EXPECT_EQ(lines[1].level, diag::kLevelPolicyFailure);

  EXPECT_EQ(FrameworkDouble()->levelSet, 30);
  EXPECT_EQ(FrameworkDouble()->settings.maxFileBytes, 0u);
}

}  // namespace
