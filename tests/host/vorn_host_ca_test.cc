// vorn-host ca as a user runs it: init makes the root's CA with a key only
// its owner reads, ca describes and exports its certificate, --trust-help
// names every client, --renew replaces it, and wrong uses are usage errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/vorn_host_runner.h"

namespace {

using host_test::Outcome;
using host_test::VornHostTest;

std::string FingerprintIn(const std::string& out) {
  std::smatch match;
  std::regex_search(out, match, std::regex("SHA-256 +([0-9A-F:]{95})"));
  return match.size() > 1 ? match[1].str() : "";
}

class VornHostCaTest : public VornHostTest {
 protected:
  void SetUp() override {
    const Outcome init = Run({"init", root_});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    initOut_ = init.out;
  }

  const std::string root_ = scratch_ / "root";
  std::string initOut_;
};

TEST_F(VornHostCaTest, InitMakesTheCaWithAPrivateKey) {
  EXPECT_NE(initOut_.find("wrote " + root_ + "/tls/ca.key"), std::string::npos) << initOut_;
  struct stat status {};
  ASSERT_EQ(stat((root_ + "/tls/ca.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const Outcome again = Run({"init", root_});
  EXPECT_NE(again.out.find("kept  " + root_ + "/tls/ca.key"), std::string::npos) << again.out;
}

TEST_F(VornHostCaTest, ExportsTheCertificateAndNeverTheKey) {
  const Outcome described = Run({"ca", "--root", root_});
  ASSERT_EQ(described.exitCode, 0) << described.err;
  EXPECT_NE(FingerprintIn(described.out), "") << described.out;
  const std::string exported = scratch_ / "exported.pem";
  const Outcome written = Run({"ca", "--root", root_, "--export", exported});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  const std::string pem = host_test::ReadFile(exported);
  EXPECT_EQ(pem, host_test::ReadFile(root_ + "/tls/ca.pem"));
  EXPECT_EQ(pem.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(Run({"ca", "--root", root_, "--export", "-"}).out, pem);
  EXPECT_EQ(Run({"ca", "--root", root_, "--export", scratch_ / "no-such-folder/ca.pem"}).err,
            "vorn-host: cannot write " + (scratch_ / "no-such-folder/ca.pem") + ": No such file or directory\n");
}

// The NSS lines of --trust-help work as printed, on a fresh HOME (no
// database yet) for Chromium and on a profile folder for Firefox: the CA is
// listed after the adding lines and gone after the removal.
TEST_F(VornHostCaTest, TrustHelpNssLinesWorkOnAFreshHome) {
  if (std::system("command -v certutil > /dev/null") != 0) GTEST_SKIP() << "certutil (libnss3-tools) not installed";
  const Outcome help = Run({"ca", "--root", root_, "--trust-help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  std::map<std::string, std::vector<std::string>> lines;  // browser: adding lines, then the removal
  std::string browser;
  std::istringstream text(help.out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0]))) browser = line.substr(0, line.find(' '));
    if (!line.starts_with("  ")) continue;
    std::string command = line.substr(2);
    if (command.starts_with("remove: ")) command = command.substr(8);
    if (command.starts_with("[ ") || command.starts_with("certutil ")) lines[browser].push_back(command);
  }
  ASSERT_EQ(lines["Chromium"].size(), 3u) << help.out;
  ASSERT_EQ(lines["Firefox"].size(), 2u) << help.out;
  const std::string home = scratch_ / "home";
  const std::string profile = scratch_ / "profile";
  std::filesystem::create_directories(profile);
  const auto run = [&](std::string command) {
    for (size_t at; (at = command.find("PROFILE")) != std::string::npos;) command.replace(at, 7, profile);
    return std::system(("HOME='" + home + "' bash -c '" + command + "' > /dev/null 2>&1").c_str());
  };
  ASSERT_EQ(run("certutil -N --empty-password -d sql:PROFILE"), 0);
  for (const auto& [name, database] :
       {std::pair{"Chromium", std::string("sql:$HOME/.pki/nssdb")}, std::pair{"Firefox", std::string("sql:PROFILE")}}) {
    const std::vector<std::string>& commands = lines[name];
    for (size_t i = 0; i + 1 < commands.size(); ++i) EXPECT_EQ(run(commands[i]), 0) << name << ": " << commands[i];
    EXPECT_EQ(run("certutil -d " + database + " -L -n vorn-host-ca"), 0) << name << ": not trusted";
    EXPECT_EQ(run(commands.back()), 0) << name << ": " << commands.back();
    EXPECT_NE(run("certutil -d " + database + " -L -n vorn-host-ca"), 0) << name << ": not removed";
  }
}

TEST_F(VornHostCaTest, TrustHelpNamesEveryClient) {
  const Outcome help = Run({"ca", "--root", root_, "--trust-help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  for (const char* needle : {"update-ca-certificates", "certutil", "Firefox", "--cacert", "SSL_CERT_FILE",
                             "REQUESTS_CA_BUNDLE", "keytool", root_.c_str()})
    EXPECT_NE(help.out.find(needle), std::string::npos) << needle;
}

TEST_F(VornHostCaTest, RenewalMakesAnotherCa) {
  const std::string before = FingerprintIn(Run({"ca", "--root", root_}).out);
  const Outcome renewed = Run({"ca", "--root", root_, "--renew"});
  ASSERT_EQ(renewed.exitCode, 0) << renewed.err;
  EXPECT_NE(FingerprintIn(renewed.out), before);
  EXPECT_EQ(FingerprintIn(Run({"ca", "--root", root_}).out), FingerprintIn(renewed.out));
}

TEST_F(VornHostCaTest, WrongUsesAreUsageErrorsAndAMissingCaAFailure) {
  EXPECT_EQ(Run({"ca", "--root", root_, "--renew", "--trust-help"}).exitCode, 2);
  EXPECT_EQ(Run({"ca", "--root", root_, "extra"}).exitCode, 2);
  EXPECT_EQ(Run({"ca", "--root", root_, "--expurt", "x"}).exitCode, 2);
  std::filesystem::remove_all(root_ + "/tls");
  const Outcome missing = Run({"ca", "--root", root_});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("ca --renew"), std::string::npos) << missing.err;
  const Outcome proxy = Run({"proxy", "--root", root_, "--listen", "127.0.0.1:0", "--intercept-tls"});
  EXPECT_EQ(proxy.exitCode, 1);
  EXPECT_NE(proxy.err.find("TLS interception cannot start"), std::string::npos) << proxy.err;
}

}  // namespace
