// The logger in a process without the framework: statements do nothing and
// the configuration is sought again at each one.

#include "diag/logger.h"

#include <gtest/gtest.h>

#include "diag/log.h"

namespace {

// Without the path service and the allocator nothing is read or written, and
// the caller goes on.
TEST(LoggerAbsentTest, StatementsWriteNothing) {
  VORN_LOG(diag::kLevelInfo, u"A::B", u"nothing %d", 1);
  EXPECT_FALSE(diag::LoadLogConfig());
  EXPECT_FALSE(diag::LoadLogConfig());
  EXPECT_FALSE(diag::WriteLog(diag::kLevelInfo, u"line", {}));
  EXPECT_TRUE(diag::WriteLog(diag::kLevelInfo - 1, u"below the threshold", {}));
}

}  // namespace
