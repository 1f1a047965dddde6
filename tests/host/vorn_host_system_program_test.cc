// The system programs that commands changing the system run (nft,
// update-ca-certificates): input written, output and exit code collected,
// a missing program told apart, and a program that leaves its input unread
// never ending the caller with SIGPIPE.

#include "host/vorn_host/system_program.h"

#include <gtest/gtest.h>

namespace vorn_host {
namespace {

TEST(SystemProgram, InputGoesInAndOutputAndExitCodeComeBack) {
  const std::string shell = FindSystemProgram("sh");
  ASSERT_FALSE(shell.empty());
  const ProgramRun run = RunSystemProgram({shell, "-c", "cat; echo to-stderr >&2; exit 3"}, "rules\n");
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output, "rules\nto-stderr\n");
}

TEST(SystemProgram, AMissingProgramIsNotStarted) {
  EXPECT_EQ(FindSystemProgram("vorn-no-such-program"), "");
  const ProgramRun run = RunSystemProgram({"/nonexistent/vorn-no-such-program"});
  EXPECT_FALSE(run.started);
}

TEST(SystemProgram, UnreadInputEndsOnlyTheWrite) {
  const std::string shell = FindSystemProgram("sh");
  ASSERT_FALSE(shell.empty());
  // More than a pipe holds: the write is still going when the program
  // closes its input.
  const ProgramRun run = RunSystemProgram({shell, "-c", "exec 0<&-; exit 0"}, std::string(1 << 20, 'x'));
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace vorn_host
