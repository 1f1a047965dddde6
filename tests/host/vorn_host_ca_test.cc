// vorn-host ca as a user runs it: init makes the root's CA with a key only
// its owner reads, ca describes and exports its certificate, --trust-help
// names every client, --renew replaces it, and wrong uses are usage errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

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
