// Log statements through the framework's log writer, with "dslog.dat"
// setting the threshold to 25.

#include "diag/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "diag/log.h"
#include "platform/process.h"
#include "tests/diag/logger_test_support.h"
#include "tests/hardening/allocation_probe.h"

namespace {

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new logger_test::FrameworkWithLogConfig("writer", "log_level=25\r\n"));

std::u16string LastLine() {
  const uint32_t count = FrameworkDoubleLogLineCount();
  return count == 0 ? u"" : FrameworkDoubleLogLine(count - 1);
}

// The frame carries the line, the function, the message with its arguments
// expanded once, and the codes left by the step before the statement.
TEST(LoggerWriterTest, FramesLineWithArgumentsAndCodes) {
  platform::SetLastError(5);
  errno = 2;
  const int line = __LINE__ + 1;  // the log statement below
  VORN_LOG(diag::kLevelInfo, u"CWebUploadFileCtrl::OnModulePolicy", u"type:%u, policy:%s", 7u, u"50%d");
  EXPECT_EQ(LastLine(), logger_test::Framed(line, u"CWebUploadFileCtrl::OnModulePolicy", u"type:7, policy:50%d", 5, 2));
  EXPECT_EQ(FrameworkDoubleLogLineLevel(FrameworkDoubleLogLineCount() - 1), diag::kLevelInfo);
}

// Lines at the configured threshold pass, lines below it are dropped
// before anything is framed for them.
TEST(LoggerWriterTest, AppliesConfiguredThreshold) {
  const uint32_t before = FrameworkDoubleLogLineCount();
  VORN_LOG(diag::kLevelRequest, u"CWebUploadFileCtrl::OnHttpRecevice", u"Enter");
  EXPECT_EQ(FrameworkDoubleLogLineCount(), before + 1);
  const uint64_t allocations = allocation_probe::Calls();
  VORN_LOG(diag::kLevelRequest - 1, u"CWebUploadFileCtrl::OnHttpRecevice", u"Enter %s", u"text");
  EXPECT_EQ(allocation_probe::Calls(), allocations);
  EXPECT_EQ(FrameworkDoubleLogLineCount(), before + 1);
}

// The writer is opened once, under the module name, with the threshold and the
// large log file size a threshold of 25 asks for.
TEST(LoggerWriterTest, OpensWriterOnceWithSettings) {
  VORN_LOG(diag::kLevelInfo, u"A::B", u"one");
  VORN_LOG(diag::kLevelInfo, u"A::B", u"two");
  const FrameworkDoubleControl& control = *FrameworkDouble();
  EXPECT_EQ(control.openCalls, 1u);
  EXPECT_EQ(std::u16string(FrameworkDoubleLogName()), u"VornWebFlowOutFileCtrl");
  EXPECT_EQ(control.openFlags, 0);
  EXPECT_EQ(control.levelSet, 25);
  EXPECT_EQ(control.configureCalls, 1u);
  EXPECT_EQ(control.settings.field0, 0u);
  EXPECT_EQ(control.settings.field1, 7u);
  EXPECT_EQ(control.settings.field2, 0u);
  EXPECT_EQ(control.settings.maxFileBytes, 524288000u);
}

// The line's block is exactly the measured text plus NUL, and is given back.
TEST(LoggerWriterTest, AllocatesMeasuredLineAndFreesIt) {
  VORN_LOG(diag::kLevelInfo, u"A::B", u"value %d", 12345);
  EXPECT_EQ(FrameworkDouble()->lastAllocSize, (LastLine().size() + 1) * sizeof(char16_t));
  EXPECT_EQ(FrameworkDouble()->allocCalls, FrameworkDouble()->freeCalls);
}

// A frame longer than the statement buffer is cut to 4095 units.
TEST(LoggerWriterTest, CutsLongFrame) {
  const std::u16string message(5000, u'm');
  VORN_LOG(diag::kLevelInfo, u"A::B", message.c_str());
  EXPECT_EQ(LastLine().size(), 4095u);
  EXPECT_EQ(LastLine().find(u"LastError="), std::u16string::npos);
}

// A line the writer refuses, or one without memory, counts as not written.
TEST(LoggerWriterTest, ReportsRefusedAndUnallocatedLines) {
  FrameworkDoubleControl& control = *FrameworkDouble();
  control.logWriteResult = 1;
  EXPECT_FALSE(diag::WriteLog(diag::kLevelInfo, u"refused", {}));
  control.logWriteResult = 0;
  EXPECT_TRUE(diag::WriteLog(diag::kLevelInfo, u"accepted", {}));

  const uint32_t before = FrameworkDoubleLogLineCount();
  control.allocatorFails = true;
  EXPECT_FALSE(diag::WriteLog(diag::kLevelInfo, u"no memory", {}));
  control.allocatorFails = false;
  EXPECT_EQ(FrameworkDoubleLogLineCount(), before);
}

// Statements on several threads at once each hand over one whole line.
TEST(LoggerWriterTest, ConcurrentStatementsWriteWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 50;
  const uint32_t before = FrameworkDoubleLogLineCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) VORN_LOG(diag::kLevelInfo, u"A::B", u"thread %d line %d", t, i);
    });
  for (std::thread& thread : threads) thread.join();

  ASSERT_EQ(FrameworkDoubleLogLineCount(), before + kThreads * kLinesPerThread);
  for (uint32_t i = before; i < FrameworkDoubleLogLineCount(); ++i) {
    const std::u16string line = FrameworkDoubleLogLine(i);
    EXPECT_NE(line.find(u"A::B: thread "), std::u16string::npos);
    EXPECT_NE(line.find(u" LastError="), std::u16string::npos);
  }
}

}  // namespace
