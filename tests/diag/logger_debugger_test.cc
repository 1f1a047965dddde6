// The logger with "log_to_debugview=1": lines go to the debugger output.

#include "diag/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "diag/log.h"
#include "platform/process.h"
#include "tests/diag/logger_test_support.h"

namespace {

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new logger_test::FrameworkWithLogConfig("debugger", "log_to_debugview=1\n"));

// A line is the prefix with module name and thread, then the frame without a
// blank between them; the log writer is never opened.
TEST(LoggerDebuggerTest, WritesPrefixedLineToDebuggerOutput) {
  platform::SetLastError(0);
  errno = 0;
  testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;  // the log statement below
  VORN_LOG(diag::kLevelInfo, u"CWebUploadFileCtrl::ModuleInit", u"Enter %d", 1);
  VORN_LOG(diag::kLevelRequest, u"CWebUploadFileCtrl::OnHttpRecevice", u"dropped");
  const std::string output = testing::internal::GetCapturedStderr();

  const std::string prefix = "[VornWebFlowOutFileCtrl] [" + std::to_string(platform::CurrentThreadId()) + "]";
  const std::u16string frame = logger_test::Framed(line, u"CWebUploadFileCtrl::ModuleInit", u"Enter 1");
  EXPECT_EQ(output, prefix + std::string(frame.begin(), frame.end()) + "\n");
  EXPECT_EQ(FrameworkDouble()->lastAllocSize, (prefix.size() + frame.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(FrameworkDouble()->openCalls, 0u);
  EXPECT_EQ(FrameworkDoubleLogLineCount(), 0u);
}

}  // namespace
