// Memory running out while the proxy reads a request: that request is
// answered 503, its connection is closed (not left half-open) and what it
// held is freed; the proxy goes on serving.

#include <gtest/gtest.h>

#include <memory>

#include "host/proxy/forward_proxy.h"
#include "proxy_test_support.h"
#include "tests/hardening/allocation_probe.h"

namespace vorn_proxy {
namespace {

using namespace testing_support;

// The limit hits the framer's buffer of a growing request, not the small
// allocations of the rest of the proxy.
constexpr size_t kFailingAllocationBytes = 1024 * 1024;

TEST(ProxyAllocationFailureTest, ReadingARequestWithoutMemoryAnswers503AndFreesIt) {
  MarkerJudge judge;
  TestUpstream upstream;
  ProxyOptions options;
  options.listenPort = 0;
  ForwardProxy proxy(options, judge);
  std::string failure;
  ASSERT_TRUE(proxy.Start(failure)) << failure;
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.Port());
  const std::string body(4 * 1024 * 1024, 'a');
  const std::string put = "PUT http://" + authority + "/f HTTP/1.1\r\nHost: " + authority +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";

  const std::string request = put + body;
  RawClient client(proxy.Port());
  allocation_probe::FailAllocationsFrom(kFailingAllocationBytes);
  client.Send(request);
  const std::string answer = client.ReadUntilClose();
  allocation_probe::FailAllocationsFrom(0);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer.substr(0, 60);
  EXPECT_TRUE(judge.Judged().empty());
  EXPECT_EQ(upstream.Connections(), 0u);

  const std::string small = "PUT http://" + authority + "/g HTTP/1.1\r\nHost: " + authority +
                            "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  EXPECT_TRUE(RawExchange(proxy.Port(), small).starts_with("HTTP/1.1 200 "));
}

}  // namespace
}  // namespace vorn_proxy
