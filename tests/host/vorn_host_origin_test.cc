// vorn-host origin as the READMEs use it: a loopback server that answers
// every request 200 with the size of the body it received, announces its
// port and says at the end how many requests it answered.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "host/vorn_host/loopback_http.h"
#include "tests/host/host_test_support.h"
#include "tests/host/vorn_host_process.h"

namespace {

using host_test::Exit;
using host_test::VornHostProcess;

TEST(VornHostOriginTest, AnswersEveryRequestAndCountsThem) {
  host_test::TempDir scratch;
  VornHostProcess origin({"origin", "--port", "0"}, scratch / "origin.err");
  std::string announcement;
  ASSERT_TRUE(origin.ReadLine(announcement));
  std::smatch port;
  ASSERT_TRUE(std::regex_search(announcement, port, std::regex("origin listening on 127\\.0\\.0\\.1:([0-9]+)")))
      << announcement;
  const vorn_host::HttpExchange exchange = vorn_host::ExchangeOverTcp(
      "127.0.0.1", static_cast<uint16_t>(std::stoi(port[1])),
      "PUT /dav/notes.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nnotes", std::chrono::seconds(10));
  EXPECT_EQ(exchange.status, 200) << exchange.failure;
  EXPECT_NE(exchange.body.find("origin: received 5 body bytes"), std::string::npos) << exchange.body;
  const Exit exit = origin.Stop();
  EXPECT_EQ(exit.code, 0);
  EXPECT_NE(exit.out.find(" info stopped msg=\"origin stopped\" answered=1\n"), std::string::npos) << exit.out;
}

}  // namespace
