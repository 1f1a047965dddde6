// Lines handed to the console writer come out whole, in order, and all of
// them by the time it finishes, whichever thread handed them over; every
// console line has the one format and is valid UTF-8; what the module writes
// on std::cout comes out as such lines, converted from code page 936.

#include "host/vorn_host/console_lines.h"

#include "host/common/console_format.h"

#include <gtest/gtest.h>

#include <iostream>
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

TEST(ConsoleFormat, QuotesWhatIsNotBareAndReplacesWhatIsNotUtf8) {
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600250));
  struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"", "\"\""},
      {"fingerprint unknown", "\"fingerprint unknown\""},
      {"a=b", "\"a=b\""},
      {"say \"no\"\\", "\"say \\\"no\\\"\\\\\""},
      {"two\nlines\t\x01", "\"two\\nlines\\t\\u0001\""},
      {"\xE6\x8A\xA5\xE5\x91\x8A.xlsx", "\"\xE6\x8A\xA5\xE5\x91\x8A.xlsx\""},
      {"bad\xA3\xAC", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorn_host::FormatConsoleLine(time, "info", "forbidden", {{"client", c.value}}),
              std::string("2026-01-01T00:00:00.250Z info forbidden client=") + c.written)
        << c.value;
}

TEST(ModuleConsole, TurnsTheModulesCodePageLinesIntoConsoleLines) {
  std::ostringstream out;
  std::streambuf* const original = std::cout.rdbuf(out.rdbuf());
  {
    const vorn_host::ModuleConsole console(vorn_host::ModuleLines::kConsoleLines);
    std::thread other([] {
      std::cout << "Result:PopWin "
                << "Close num=3" << std::endl;
    });
    std::cout << "Result:windowId=12\xA3\xAC"
              << "key=k" << std::endl;
    other.join();
    vorn_host::ConsoleOut() << "host line\n" << std::flush;
  }
  std::cout << "after\n";
  std::cout.rdbuf(original);
  const std::string text = out.str();
  EXPECT_NE(text.find(" info module text=\"Result:windowId=12\xEF\xBC\x8Ckey=k\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" info module text=\"Result:PopWin Close num=3\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhost line\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nafter\n")) << text;
}

}  // namespace
