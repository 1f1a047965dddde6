// vorn-host's command-line conventions as a user meets them: --help and -h on
// every command and at the top, --version, unknown options and missing
// values called by name, exit codes 0 done, 1 failed, 2 used wrongly, and a
// manual page that names every command and option.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/vorn_host/commands.h"
#include "tests/host/vorn_host_runner.h"
#include "tests/support/case_name.h"

namespace {

using host_test::Outcome;
using host_test::VornHostTest;

struct CommandLineCase {
  std::string title;
  std::vector<std::string> arguments;
  int exitCode;
  std::string firstLine;  // the start of the first line of the output the exit code chooses
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.title; }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class VornHostCommandLineTest : public VornHostTest, public testing::WithParamInterface<CommandLineCase> {};

// Help goes to standard output with exit code 0, a usage error to standard
// error with exit code 2, its first line naming the problem.
TEST_P(VornHostCommandLineTest, AnswersWithTheExitCodeAndFirstLine) {
  const CommandLineCase& c = GetParam();
  const Outcome outcome = Run(c.arguments);
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
  const std::string& text = c.exitCode == 0 ? outcome.out : outcome.err;
  EXPECT_TRUE(FirstLine(text).starts_with(c.firstLine)) << text;
}

std::vector<CommandLineCase> CommandLineCases() {
  std::vector<CommandLineCase> cases{
      {"top help", {"--help"}, 0, "usage: vorn-host COMMAND"},
      {"top -h", {"-h"}, 0, "usage: vorn-host COMMAND"},
      {"help for a command", {"help", "proxy"}, 0, "usage: vorn-host proxy"},
      {"version", {"--version"}, 0, "vorn-host 1."},
      {"no command", {}, 2, "vorn-host: no command given"},
      {"unknown top option", {"--verbose"}, 2, "vorn-host: unknown option --verbose"},
      {"unknown command", {"serve"}, 2, "vorn-host: unknown command serve"},
      {"mistyped command",
       {"prxy", "--listen", "127.0.0.1:0"},
       2,
       "vorn-host: unknown command prxy (did you mean proxy?)"},
      {"unknown option before a value", {"audit", "--after", "yesterday"}, 2, "vorn-host: unknown option --after"},
      {"unknown option last", {"audit", "--color"}, 2, "vorn-host: unknown option --color"},
      {"unknown short option", {"approve", "-x", "file"}, 2, "vorn-host: unknown option -x"},
      {"missing value at the end", {"proxy", "--listen"}, 2, "vorn-host: option --listen needs a value"},
      {"option word as value",
       {"replay", "request.http", "--remote", "--root", "r"},
       2,
       "vorn-host: option --remote needs a value"},
      {"-h as a value is help", {"init", "--framework-dir", "-h"}, 0, "usage: vorn-host init"},
      {"value given to a flag", {"audit", "--json=yes"}, 2, "vorn-host: option --json takes no value"},
      {"init without directory", {"init"}, 2, "vorn-host: init takes one directory"},
      {"audit on a missing root", {"audit", "--root", "/nonexistent/vorn-root"}, 1, "vorn-host: no framework root"},
      {"origin port out of range", {"origin", "--port", "70000"}, 2, "vorn-host: --port needs a port number"},
      {"config without its action", {"config"}, 2, "vorn-host: config needs the action check"},
  };
  for (const vorn_host::Command& command : vorn_host::Commands()) {
    const std::string name = command.name;
    for (const char* word : {"--help", "-h"})
      cases.push_back({name + " " + word, {name, word}, 0, "usage: vorn-host " + name});
    cases.push_back(
        {name + " unknown option", {name, "--no-such-option"}, 2, "vorn-host: unknown option --no-such-option"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Conventions, VornHostCommandLineTest, testing::ValuesIn(CommandLineCases()),
                         [](const testing::TestParamInfo<CommandLineCase>& info) {
                           return CaseName(info.param.title);
                         });

// "init -h" shows help and never lays out a root named "-h".
// A mistyped command gets the nearest command's one-line usage, not the
// list of every command; a word like none of them, the general usage line.
TEST_F(VornHostTest, MistypedCommandShowsTheNearestCommandsUsage) {
  const vorn_host::Command* proxy = vorn_host::FindCommand("proxy");
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(Run({"porxy"}).err,
            std::string("vorn-host: unknown command porxy (did you mean proxy?)\nusage: vorn-host ") + proxy->usage +
                "\n(vorn-host --help lists the commands)\n");
  EXPECT_EQ(Run({"launch"}).err,
            "vorn-host: unknown command launch\nusage: vorn-host COMMAND [ARGUMENTS]\n(vorn-host --help lists the "
            "commands)\n");
}

TEST_F(VornHostTest, HelpWordIsNeverTakenForADirectory) {
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.Path());
  const Outcome outcome = Run({"init", "-h"});
  std::filesystem::current_path(here);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "-h"));
}

// How troff source spells "--name": every hyphen escaped.
std::string TroffOption(std::string_view name) {
  std::string spelled = "\\-\\-";
  for (const char c : name) spelled += c == '-' ? std::string("\\-") : std::string(1, c);
  return spelled;
}

// The manual page installed with the program names every command and every
// option a command accepts.
TEST(VornHostManualPage, NamesEveryCommandAndOption) {
  const std::string page = host_test::ReadFile(VORN_HOST_MANUAL_PAGE);
  ASSERT_FALSE(page.empty()) << VORN_HOST_MANUAL_PAGE;
  EXPECT_NE(page.find(".TH VORN-HOST 1"), std::string::npos);
  for (const vorn_host::Command& command : vorn_host::Commands()) {
    EXPECT_NE(page.find(std::string(".SS ") + command.name), std::string::npos) << command.name;
    for (const vorn_host::OptionSpec& option : command.options)
      EXPECT_NE(page.find(TroffOption(option.name)), std::string::npos) << command.name << " --" << option.name;
  }
}

}  // namespace
