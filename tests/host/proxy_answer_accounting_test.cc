// Every request the proxy takes is accounted once, through real sockets,
// with the status its client got, how it ended and, where the proxy
// answered it itself, why: forwarded, forbidden, refused framing, each
// limit, an unreachable server, a tunnel closed, relayed or carrying plain
// HTTP, a client that left, and the refusals at the door.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "host/proxy/forward_proxy.h"
#include "proxy_test_support.h"
#include "tests/support/case_name.h"

namespace vorn_proxy {
namespace {

using namespace testing_support;
using std::chrono::milliseconds;

// A loopback port nothing listens on.
uint16_t ClosedPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

struct Expected {
  int status;
  AnswerOutcome outcome;
};

struct AccountingCase {
  const char* name;
  // The bytes a client sends, for the upstream's and a closed port's authority.
  std::function<std::string(const std::string& upstream, const std::string& closed)> bytes;
  std::vector<Expected> accounted;  // in order
};

void PrintTo(const AccountingCase& c, std::ostream* out) { *out << c.name; }

std::string Get(const std::string& authority) {
  return "GET http://" + authority + "/page HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
}
std::string Put(const std::string& authority, const std::string& body) {
  return "PUT http://" + authority + "/f HTTP/1.1\r\nHost: " + authority +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string Connect(const std::string& authority) {
  return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

class ProxyAccountingTest : public testing::Test {
 protected:
  void SetUp() override {
    ProxyOptions options;
    options.listenPort = 0;
    options.maxRequestBytes = 2000;
    options.maxHeaderBytes = 1024;
    options.connectPorts = {upstream_.Port()};
    proxy_ = std::make_unique<ForwardProxy>(options, judge_);
    std::string failure;
    ASSERT_TRUE(proxy_->Start(failure)) << failure;
  }

  std::string UpstreamAuthority() const { return "127.0.0.1:" + std::to_string(upstream_.Port()); }

  MarkerJudge judge_;
  TestUpstream upstream_;
  std::unique_ptr<ForwardProxy> proxy_;
};

class AccountingTableTest : public ProxyAccountingTest, public testing::WithParamInterface<AccountingCase> {};

TEST_P(AccountingTableTest, EachRequestIsAccountedOnce) {
  const std::string upstream = UpstreamAuthority();
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  RawExchange(proxy_->Port(), GetParam().bytes(upstream, closed));
  const std::vector<Expected>& expected = GetParam().accounted;
  const std::vector<AnsweredRequest> accounted = judge_.AccountedAtLeast(expected.size());
  ASSERT_EQ(accounted.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(accounted[i].status, expected[i].status);
    EXPECT_EQ(OutcomeLabel(accounted[i].outcome), OutcomeLabel(expected[i].outcome)) << accounted[i].reason;
    EXPECT_EQ(accounted[i].client, "127.0.0.1");
    // Why the proxy answered itself is always said.
    if (AnsweredLocally(accounted[i].outcome)) {
      EXPECT_FALSE(accounted[i].reason.empty());
    }
  }
}

const std::string kMarkedBody = std::string("a file with ") + std::string(kForbiddenMarker);

INSTANTIATE_TEST_SUITE_P(
    Requests, AccountingTableTest,
    testing::Values(
        AccountingCase{"forwarded", [](auto& up, auto&) { return Get(up); }, {{200, AnswerOutcome::kForwarded}}},
        AccountingCase{
            "forbidden", [](auto& up, auto&) { return Put(up, kMarkedBody); }, {{403, AnswerOutcome::kForbidden}}},
        AccountingCase{"two Host fields",
                       [](auto& up, auto&) {
                         return "GET http://" + up + "/ HTTP/1.1\r\nHost: " + up + "\r\nHost: " + up + "\r\n\r\n";
                       },
                       {{400, AnswerOutcome::kBadRequest}}},
        AccountingCase{"announced body above the limit",
                       [](auto& up, auto&) {
                         return "PUT http://" + up + "/f HTTP/1.1\r\nHost: " + up + "\r\nContent-Length: 5000\r\n\r\n";
                       },
                       {{413, AnswerOutcome::kTooLarge}}},
        AccountingCase{"header section above the limit",
                       [](auto& up, auto&) {
                         return "GET http://" + up + "/ HTTP/1.1\r\nHost: " + up +
                                "\r\nX-Filler: " + std::string(1500, 'a') + "\r\n\r\n";
                       },
                       {{431, AnswerOutcome::kTooLarge}}},
        AccountingCase{"server unreachable",
                       [](auto&, auto& closed) { return Get(closed); },
                       {{502, AnswerOutcome::kUpstreamFailed}}},
        AccountingCase{"tunnel to an unreachable server",
                       [](auto&, auto& closed) { return Connect(closed); },
                       {{502, AnswerOutcome::kUpstreamFailed}}},
        AccountingCase{"tunnel carrying neither HTTP nor TLS",
                       [](auto& up, auto&) { return Connect(up) + "SSH-2.0-client\r\n"; },
                       {{200, AnswerOutcome::kTunnelClosed}}},
        AccountingCase{"TLS tunnel relayed unread",
                       [](auto& up, auto&) { return Connect(up) + std::string("\x16\x03\x01\x00\x01\x01", 6); },
                       {{200, AnswerOutcome::kTunnelRelayed}}},
        AccountingCase{"plain HTTP inside a tunnel",
                       [](auto& up, auto&) {
                         return Connect(up) + "GET /page HTTP/1.1\r\nHost: " + up + "\r\nConnection: close\r\n\r\n";
                       },
                       {{200, AnswerOutcome::kTunnelInspected}, {200, AnswerOutcome::kForwarded}}},
        AccountingCase{
            "kept-alive requests",
            [](auto& up, auto&) {
              return "GET http://" + up + "/one HTTP/1.1\r\nHost: " + up + "\r\n\r\n" + Put(up, kMarkedBody) + Get(up);
            },
            {{200, AnswerOutcome::kForwarded}, {403, AnswerOutcome::kForbidden}, {200, AnswerOutcome::kForwarded}}},
        AccountingCase{"client leaving inside a request",
                       [](auto& up, auto&) { return "PUT http://" + up + "/f HTTP/1.1\r\nHost: " + up; },
                       {{0, AnswerOutcome::kClientLeft}}}),
    [](const testing::TestParamInfo<AccountingCase>& info) { return CaseName(info.param.name); });

// What the client and the log learn of a request match: the method,
// target, destination and bytes of a forwarded one.
TEST_F(ProxyAccountingTest, ForwardedRequestsCarryWhatWasSent) {
  const std::string authority = UpstreamAuthority();
  const std::string answer = RawExchange(proxy_->Port(), Get(authority));
  const std::vector<AnsweredRequest> accounted = judge_.AccountedAtLeast(1);
  ASSERT_EQ(accounted.size(), 1u);
  EXPECT_EQ(accounted[0].method, "GET");
  EXPECT_EQ(accounted[0].target, "/page");
  EXPECT_EQ(accounted[0].host, authority);
  EXPECT_EQ(accounted[0].destination, authority);
  EXPECT_GT(accounted[0].requestBytes, 0u);
  EXPECT_EQ(accounted[0].responseBytes, answer.size());
}

// Refusals at the door are accounted too: a client outside the allowed
// ranges (403) and a connection beyond the cap (503).
TEST(ProxyAccountingDetails, RefusalsAtTheDoorAreAccounted) {
  MarkerJudge judge;
  ProxyOptions guarded;
  guarded.listenPort = 0;
  ASSERT_TRUE(ParseClientRanges("10.0.0.0/8", guarded.allowedClients));
  ForwardProxy outside(guarded, judge);
  std::string failure;
  ASSERT_TRUE(outside.Start(failure)) << failure;
  EXPECT_TRUE(RawExchange(outside.Port(), "").starts_with("HTTP/1.1 403 "));

  ProxyOptions capped;
  capped.listenPort = 0;
  capped.maxConnections = 1;
  ForwardProxy full(capped, judge);
  ASSERT_TRUE(full.Start(failure)) << failure;
  RawClient holding(full.Port());
  ASSERT_TRUE(holding.Send("G"));
  for (int i = 0; i < 200 && full.OpenConnections() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(RawExchange(full.Port(), "").starts_with("HTTP/1.1 503 "));

  const std::vector<AnsweredRequest> accounted = judge.AccountedAtLeast(2);
  ASSERT_GE(accounted.size(), 2u);
  EXPECT_EQ(accounted[0].status, 403);
  EXPECT_EQ(OutcomeLabel(accounted[0].outcome), "client_not_allowed");
  EXPECT_EQ(accounted[1].status, 503);
  EXPECT_EQ(OutcomeLabel(accounted[1].outcome), "overloaded");
}

// A request whose header section does not complete in time is answered
// 408 and accounted as timed out.
TEST(ProxyAccountingDetails, TimedOutRequestsAreAccounted) {
  MarkerJudge judge;
  ProxyOptions options;
  options.listenPort = 0;
  options.headerTimeout = milliseconds(300);
  ForwardProxy proxy(options, judge);
  std::string failure;
  ASSERT_TRUE(proxy.Start(failure)) << failure;
  RawClient stalled(proxy.Port());
  ASSERT_TRUE(stalled.Send("GET http://127.0.0.1:1/ HTTP/1.1\r\n"));
  EXPECT_TRUE(stalled.ReadUntilClose().starts_with("HTTP/1.1 408 "));
  const std::vector<AnsweredRequest> accounted = judge.AccountedAtLeast(1);
  ASSERT_EQ(accounted.size(), 1u);
  EXPECT_EQ(accounted[0].status, 408);
  EXPECT_EQ(OutcomeLabel(accounted[0].outcome), "timeout");
}

}  // namespace
}  // namespace vorn_proxy
