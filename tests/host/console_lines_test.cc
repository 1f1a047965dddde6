// Lines handed to the console writer come out whole, in order, and all of
// them by the time it finishes, whichever thread handed them over.

#include "host/vorn_host/console_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ConsoleLines, WritesEveryLineInOrderByFinish) {
  std::ostringstream out;
  vorn_host::ConsoleLines console(out);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    console.Write("forbidden " + std::to_string(i));
    expected += "forbidden " + std::to_string(i) + "\n";
  }
  console.Finish();
  EXPECT_EQ(out.str(), expected);
  console.Write("after");
  EXPECT_EQ(out.str(), expected + "after\n");
}

// Lines of several threads never mix: each comes out as one line.
TEST(ConsoleLines, LinesOfSeveralThreadsStayWhole) {
  std::ostringstream out;
  {
    vorn_host::ConsoleLines console(out);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&console, t] {
        for (int i = 0; i < 50; ++i) console.Write(std::string(40, static_cast<char>('a' + t)));
      });
    for (std::thread& thread : threads) thread.join();
  }
  std::istringstream lines(out.str());
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_TRUE(line.size() == 40 && line.find_first_not_of(line[0]) == std::string::npos) << line;
  EXPECT_EQ(count, 200u);
}

}  // namespace
