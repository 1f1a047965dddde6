// A misspelt framework.ini key as an administrator meets it: `config check`
// names the file, the line and the key meant, and every command that reads
// the root's settings (those that serve or run the module, approve, audit,
// policy check) refuses the file with exit code 2 (the code the service
// units do not restart on) instead of reading the key as its default.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/vorn_host_runner.h"

namespace {

using host_test::Outcome;

class VornHostSettingsTest : public host_test::VornHostTest {
 protected:
  // A root whose framework.ini has `intercpt=true` at its end.
  std::string MisspeltRoot() {
    const std::string root = InitRoot(true);
    settings_ = root + "/framework.ini";
    const std::string text = host_test::ReadFile(settings_) + "[tls]\nintercpt=true\n";
    host_test::WriteFile(settings_, text);
    line_ = std::to_string(std::count(text.begin(), text.end(), '\n'));
    return root;
  }
  std::string Expected() const {
    return "vorn-host: settings file refused: " + settings_ + ":" + line_ +
           ": [tls] intercpt: not a known key (did you mean intercept?)";
  }
  std::string settings_;
  std::string line_;
};

TEST_F(VornHostSettingsTest, ConfigCheckAcceptsAFreshRootAndNamesTheMisspeltKey) {
  const std::string root = InitRoot(true);
  const Outcome fresh = Run({"config", "check", "--root", root});
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "settings file " + root + "/framework.ini: accepted\n");
  MisspeltRoot();
  const Outcome refused = Run({"config", "check", settings_});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, Expected() + "\n");
}

TEST_F(VornHostSettingsTest, EveryCommandThatReadsTheSettingsRefusesToStart) {
  const std::string root = MisspeltRoot();
  const std::vector<std::vector<std::string>> commands{
      {"run", "--root", root},
      {"replay", settings_, "--remote", "127.0.0.1:80", "--root", root},
      {"proxy", "--listen", "127.0.0.1:0", "--root", root},
      {"proxy", "--bypass", "--listen", "127.0.0.1:0", "--root", root},
      {"icap", "--listen", "127.0.0.1:0", "--root", root},
      {"approve", "--list", "--root", root},
      {"audit", "--root", root},
      {"policy", "check", "--root", root},
  };
  for (const std::vector<std::string>& command : commands) {
    const Outcome outcome = Run(command);
    EXPECT_EQ(outcome.exitCode, 2) << command.front() << ": " << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), Expected()) << command.front();
  }
}

}  // namespace
