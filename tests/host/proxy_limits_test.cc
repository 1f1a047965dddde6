// The proxy's limits, each hit once through real sockets: the header
// section deadline against a trickling client, the body's minimum rate, one
// header size limit answered 431, the connection cap with thousands of idle
// sockets, the cap on bytes held across connections, announced sizes that
// reserve nothing, and the client ranges allowed in.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "host/proxy/forward_proxy.h"
#include "proxy_test_support.h"

namespace vorn_proxy {
namespace {

using namespace testing_support;
using std::chrono::milliseconds;

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

class ProxyLimitsTest : public testing::Test {
 protected:
  void StartProxy(ProxyOptions options) {
    options.listenPort = 0;
    proxy_ = std::make_unique<ForwardProxy>(options, judge_);
    std::string failure;
    ASSERT_TRUE(proxy_->Start(failure)) << failure;
  }
  std::string Authority() const { return "127.0.0.1:" + std::to_string(upstream_.Port()); }
  std::string Put(size_t length) const {
    return "PUT http://" + Authority() + "/f HTTP/1.1\r\nHost: " + Authority() +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  std::string Get() const {
    return "GET http://" + Authority() + "/ HTTP/1.1\r\nHost: " + Authority() + "\r\nConnection: close\r\n\r\n";
  }
  bool NormalClientServed() const { return RawExchange(proxy_->Port(), Get()).starts_with("HTTP/1.1 200 "); }

  MarkerJudge judge_;
  TestUpstream upstream_;
  std::unique_ptr<ForwardProxy> proxy_;
};

// One byte at a time, each well within the idle timeout, never completes a
// header section: the deadline counts from its first byte.
TEST_F(ProxyLimitsTest, HeaderSectionHasADeadlineWhateverTheByteRate) {
  ProxyOptions options;
  options.clientIdleTimeout = milliseconds(5000);
  options.headerTimeout = milliseconds(800);
  StartProxy(options);
  RawClient trickling(proxy_->Port());
  const std::string head = Put(0);
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (size_t i = 0; i < head.size() - 1 && trickling.Send(head.substr(i, 1)); ++i)
      std::this_thread::sleep_for(milliseconds(100));
  });
  const std::string answer = trickling.ReadUntilClose();
  const auto waited = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_LT(waited, milliseconds(4000)) << "closed by the deadline, not by the idle timeout";
  EXPECT_TRUE(judge_.Judged().empty());
  EXPECT_TRUE(NormalClientServed());
}

// A body that keeps trickling after its grace span, slower than the
// minimum rate, ends its request with 408.
TEST_F(ProxyLimitsTest, BodyBelowTheMinimumRateIsCut) {
  ProxyOptions options;
  options.clientIdleTimeout = milliseconds(5000);
  options.bodyRateGrace = milliseconds(300);
  options.minBodyBytesPerSecond = 1000;
  StartProxy(options);
  RawClient slow(proxy_->Port());
  ASSERT_TRUE(slow.Send(Put(1000)));
  std::thread sender([&] {
    for (int i = 0; i < 40 && slow.Send("x"); ++i) std::this_thread::sleep_for(milliseconds(100));
  });
  const std::string answer = slow.ReadUntilClose();
  sender.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_TRUE(judge_.Judged().empty());
}

// Every header section above the limit is answered 431, whether it is a
// little or much larger, up to well past http-parser's own limit.
TEST_F(ProxyLimitsTest, OneHeaderLimitAnswered431) {
  StartProxy(ProxyOptions());
  for (const size_t kib : {66, 72, 79, 82, 100, 120}) {
    const std::string head = Put(0);
    const std::string filler = "X-Filler: " + std::string(kib * 1024 - head.size() - 12, 'a') + "\r\n";
    const std::string request = head.substr(0, head.size() - 2) + filler + "\r\n";
    ASSERT_EQ(request.size(), kib * 1024);
    const std::string answer = RawExchange(proxy_->Port(), request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << kib << " KiB: " << answer.substr(0, 40);
  }
  EXPECT_TRUE(judge_.Judged().empty());
}

// Thousands of idle connections cost the proxy little and keep no normal
// client waiting; beyond the cap a connection is answered 503 and closed
// while the listener keeps accepting.
TEST_F(ProxyLimitsTest, IdleConnectionsAreCheapAndCapped) {
  constexpr size_t kIdle = 5000;
  ProxyOptions options;
  options.maxConnections = kIdle + 1;
  StartProxy(options);
  ASSERT_TRUE(NormalClientServed());  // threads and buffers in place before measuring
  const size_t before = ResidentBytes();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (size_t i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<RawClient>(proxy_->Port()));
  ASSERT_TRUE(idle.back()->Send(""));
  std::this_thread::sleep_for(milliseconds(500));  // every one accepted and waiting
  const size_t perConnection = (ResidentBytes() - std::min(before, ResidentBytes())) / kIdle;
  EXPECT_LE(perConnection, 16u * 1024) << perConnection << " bytes per idle connection";

  const auto start = std::chrono::steady_clock::now();
  RawClient normal(proxy_->Port());  // the last place under the cap
  ASSERT_TRUE(normal.Send(Get()));
  EXPECT_TRUE(normal.ReadUntilClose().starts_with("HTTP/1.1 200 "));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));

  RawClient extra(proxy_->Port());
  std::unique_ptr<RawClient> holder = std::make_unique<RawClient>(proxy_->Port());  // takes the freed place
  std::this_thread::sleep_for(milliseconds(200));
  const std::string refused = RawExchange(proxy_->Port(), Get());
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused.substr(0, 40);
  idle.clear();
  holder.reset();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(NormalClientServed());
}

// 32 clients each hold half a large body: the bytes held across them stay
// within the cap, the requests that would go beyond are answered 503, and
// those let in complete and are forwarded.
TEST_F(ProxyLimitsTest, BytesHeldAcrossConnectionsAreCapped) {
  constexpr size_t kClients = 32;
  constexpr size_t kBody = 256 * 1024;
  ProxyOptions options;
  options.maxBufferedBytes = 2 * 1024 * 1024;
  StartProxy(options);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(proxy_->Port()));
    clients.back()->Send(Put(kBody) + std::string(kBody / 2, 'a'));
  }
  std::this_thread::sleep_for(milliseconds(500));
  size_t refused = 0, served = 0;
  for (const std::unique_ptr<RawClient>& client : clients) {
    client->Send(std::string(kBody / 2, 'b'));
    client->EndSending();
  }
  for (const std::unique_ptr<RawClient>& client : clients) {
    const std::string answer = client->ReadUntilClose();
    refused += answer.starts_with("HTTP/1.1 503 ");
    served += answer.starts_with("HTTP/1.1 200 ");
  }
  EXPECT_EQ(refused + served, kClients);
  EXPECT_GE(refused, kClients - options.maxBufferedBytes / (kBody / 2)) << served << " served";
  EXPECT_GT(served, 0u);
  EXPECT_EQ(upstream_.Requests().size(), served);
  EXPECT_TRUE(NormalClientServed());
}

// Header sections announcing 64 MiB bodies that never come reserve no
// memory for them.
TEST_F(ProxyLimitsTest, AnnouncedSizesReserveNothing) {
  StartProxy(ProxyOptions());
  ASSERT_TRUE(NormalClientServed());
  const size_t before = ResidentBytes();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<RawClient>(proxy_->Port()));
    ASSERT_TRUE(clients.back()->Send(Put(kDefaultMaxRequestBytes - 1024) + "start of the body"));
  }
  std::this_thread::sleep_for(milliseconds(500));
  const size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  EXPECT_LT(grown, size_t{8} * 1024 * 1024) << grown << " bytes for 16 announced 64 MiB bodies";
}

// With client ranges, other clients are answered 403 at the door; without
// them, listening beyond loopback is refused.
TEST_F(ProxyLimitsTest, OnlyAllowedClientsAreServed) {
  ProxyOptions options;
  ASSERT_TRUE(ParseClientRanges("10.0.0.0/8,fd00::/8", options.allowedClients));
  StartProxy(options);
  const std::string answer = RawExchange(proxy_->Port(), Get());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer.substr(0, 40);
  EXPECT_TRUE(judge_.Judged().empty());

  ProxyOptions open;
  open.listenAddress = "0.0.0.0";
  open.listenPort = 0;
  ForwardProxy unguarded(open, judge_);
  std::string failure;
  EXPECT_FALSE(unguarded.Start(failure));
  EXPECT_NE(failure.find("--allow"), std::string::npos) << failure;
}

struct RangeCase {
  const char* name;
  std::string ranges;
  std::string client;
  bool allowed;
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class ClientRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ClientRangeTest, AllowsTheClientsInRange) {
  std::vector<ClientRange> ranges;
  ASSERT_TRUE(ParseClientRanges(GetParam().ranges, ranges));
  EXPECT_EQ(RangesAllow(ranges, asio::ip::make_address(GetParam().client)), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ClientRangeTest,
                         testing::Values(RangeCase{"InsideIpv4Range", "192.168.0.0/16", "192.168.44.7", true},
                                         RangeCase{"OutsideIpv4Range", "192.168.0.0/16", "192.169.0.1", false},
                                         RangeCase{"OddPrefixLength", "10.0.0.0/9", "10.127.255.255", true},
                                         RangeCase{"JustPastOddPrefix", "10.0.0.0/9", "10.128.0.0", false},
                                         RangeCase{"SingleAddress", "127.0.0.1", "127.0.0.1", true},
                                         RangeCase{"SecondOfTwoRanges", "10.0.0.0/8,fd00::/8", "fd12::1", true},
                                         RangeCase{"Ipv4MappedClient", "192.168.0.0/16", "::ffff:192.168.1.1", true},
                                         RangeCase{"Ipv4RangeNeverMatchesIpv6", "0.0.0.0/0", "::1", false},
                                         RangeCase{"EverythingIpv6", "::/0", "2001:db8::1", true}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(ClientRangeParseTest, RefusesMalformedRanges) {
  std::vector<ClientRange> ranges;
  for (const char* text : {"", "10.0.0.0/33", "10.0.0.1/8", "10.0.0.0/", "10.0.0.0/x", "host.test", "10.0.0.0/8,",
                           "fd00::/129", "10.0.0.0/8,,10.1.0.0/16"})
    EXPECT_FALSE(ParseClientRanges(text, ranges)) << text;
}

}  // namespace
}  // namespace vorn_proxy
