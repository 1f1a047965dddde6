// The framework without a memory allocator at the first written line.

#include "diag/logger.h"

#include <gtest/gtest.h>

#include "diag/log.h"
#include "tests/diag/logger_test_support.h"

namespace {

// No line can be written by either output, the log writer is never reached,
// and an allocator that appears later is not sought again.
TEST(LoggerNoAllocatorTest, NothingIsWritten) {
  ASSERT_TRUE(framework_double::LoadAll());
  FrameworkDoubleRefuse(kDoubleModuleBase, &iid::kMemoryAllocator, true);

  VORN_LOG(diag::kLevelInfo, u"A::B", u"lost");
  EXPECT_FALSE(diag::WriteLog(diag::kLevelInfo, u"lost", {}));
  FrameworkDoubleRefuse(kDoubleModuleBase, &iid::kMemoryAllocator, false);
  EXPECT_FALSE(diag::WriteLog(diag::kLevelInfo, u"still lost", {}));

  EXPECT_EQ(FrameworkDoubleLogLineCount(), 0u);
  EXPECT_EQ(FrameworkDouble()->openCalls, 0u);
}

}  // namespace
