// vorn-host icap as a user runs it: the squid.conf lines it prints for the
// address it would listen on, and options it cannot use as usage errors
// before anything listens. (Serving real traffic behind Squid is
// squid_gateway_test.py's.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/vorn_host_runner.h"

namespace host_test {
namespace {

using IcapCommandTest = VornHostTest;

// The lines the README's gateway section gives, for the chosen address:
// fail-closed REQMOD, the client's address sent, a restarted service used
// again at once, the request buffer that
// Squid 5.7 needs for large uploads, TLS interception with generated
// certificates.
TEST_F(IcapCommandTest, PrintsTheSquidConfigurationForItsAddress) {
  const Outcome printed = Run({"icap", "--print-squid-conf", "--listen", "192.0.2.5:11344"});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  for (const char* line : {"icap_enable on\n", "adaptation_send_client_ip on\n",
                           "icap_service vorn_reqmod reqmod_precache icap://192.0.2.5:11344/reqmod bypass=0\n",
                           "adaptation_access vorn_reqmod allow all\n", "icap_service_failure_limit -1\n",
                           "icap_service_revival_delay 30\n", "client_request_buffer_max_size 64 MB\n",
                           "sslcrtd_program /usr/lib/squid/security_file_certgen ", "ssl_bump bump all\n"})
    EXPECT_NE(printed.out.find(line), std::string::npos) << line << " missing from\n" << printed.out;
  EXPECT_NE(Run({"icap", "--print-squid-conf"}).out.find("icap://127.0.0.1:1344/reqmod"), std::string::npos);
  EXPECT_NE(Run({"icap", "--print-squid-conf", "--listen", "[::1]:1345"}).out.find("icap://[::1]:1345/reqmod"),
            std::string::npos);
}

TEST_F(IcapCommandTest, BadOptionsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--workers", "0"},          {"--workers", "65"}, {"--listen", "1344"},      {"--max-request-bytes", "0"},
      {"--print-squid-conf", "x"}, {"--unknown"},       {"--allow", "10.0.0.0/33"}};
  for (const std::vector<std::string>& extra : cases) {
    std::vector<std::string> arguments{"icap"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << extra[0];
    EXPECT_NE(outcome.err.find("usage: vorn-host icap"), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace host_test
