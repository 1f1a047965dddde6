// Where a redirected connection was going: a connection whose original
// destination is the proxy's own address and port was made straight to
// the proxy and is never served (it would be forwarded to the proxy
// again), while any other destination is the client's, IPv4 or IPv6.

#include "host/transparent/original_destination.h"

#include <gtest/gtest.h>

#include "transparent_test_support.h"

namespace vorn_transparent {
namespace {

using Kind = OriginalDestination::Kind;

tcp::endpoint At(const char* address, uint16_t port) { return {asio::ip::make_address(address), port}; }

struct ClassifyCase {
  const char* name;
  tcp::endpoint original;
  tcp::endpoint local;
  Kind expected;
};

TEST(OriginalDestination, StraightToTheProxyIsToldFromRedirected) {
  const ClassifyCase cases[] = {
      {"redirected IPv4", At("10.200.1.2", 80), At("127.0.0.1", 3129), Kind::kRedirected},
      {"redirected IPv6", At("fd00::2", 443), At("::1", 3129), Kind::kRedirected},
      {"another port of loopback", At("127.0.0.1", 80), At("127.0.0.1", 3129), Kind::kRedirected},
      {"straight over IPv4", At("127.0.0.1", 3129), At("127.0.0.1", 3129), Kind::kStraightToProxy},
      {"straight over IPv6", At("::1", 3129), At("::1", 3129), Kind::kStraightToProxy},
      {"straight, IPv4 seen mapped", At("::ffff:127.0.0.1", 3129), At("127.0.0.1", 3129), Kind::kStraightToProxy},
  };
  for (const ClassifyCase& c : cases) EXPECT_EQ(Classify(c.original, c.local), c.expected) << c.name;
}

// Without a redirect there is no translated destination: whether conntrack
// tracks the connection (the original is then the proxy itself) or not
// (the kernel has none), it is never served as redirected.
TEST(OriginalDestination, AConnectionNoRuleRedirectedIsNotServed) {
  LoopbackConnection connection;
  const OriginalDestination found = FindOriginalDestination(connection.accepted);
  EXPECT_EQ(found.kind, Kind::kStraightToProxy);
  EXPECT_FALSE(found.failure.empty());
}

}  // namespace
}  // namespace vorn_transparent
