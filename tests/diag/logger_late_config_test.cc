// The framework's path service appears only after some statements ran.

#include "diag/logger.h"

#include <gtest/gtest.h>

#include "diag/log.h"
#include "tests/diag/logger_test_support.h"

namespace {

// Statements before the path service use the defaults and leave the file to
// be read at the first statement after it appears.
TEST(LoggerLateConfigTest, ReadsFileOncePathServiceAppears) {
  ASSERT_TRUE(framework_double::LoadAll());
  FrameworkDoubleSetPath(kPathLogConfigDirectory,
                         logger_test::Widen(logger_test::LogConfigDirectory("late", "log_level=25\n")).c_str());
  FrameworkDoubleRefuse(kDoubleModuleBase, &iid::kPathProvider, true);

  EXPECT_FALSE(diag::LoadLogConfig());
  VORN_LOG(diag::kLevelRequest, u"A::B", u"before");
  VORN_LOG(diag::kLevelInfo, u"A::B", u"before");
  EXPECT_EQ(FrameworkDoubleLogLineCount(), 1u);

  FrameworkDoubleRefuse(kDoubleModuleBase, &iid::kPathProvider, false);
  VORN_LOG(diag::kLevelRequest, u"A::B", u"after");
  EXPECT_EQ(FrameworkDoubleLogLineCount(), 2u);
  EXPECT_TRUE(diag::LoadLogConfig());
}

}  // namespace
