// The user behind a local TCP client, asked of the kernel's socket
// diagnostics by the client socket's four addresses: a live connection of
// this process is named by its own uid, IPv4 and IPv6, while addresses no
// socket has (the peer's port, wrong by one) name nobody and say why.

#include "host/transparent/socket_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "transparent_test_support.h"

namespace vorn_transparent {
namespace {

TEST(SocketOwner, ALiveClientIsNamedByItsUser) {
  for (const asio::ip::address& loopback :
       {asio::ip::address(asio::ip::address_v4::loopback()), asio::ip::address(asio::ip::address_v6::loopback())}) {
    LoopbackConnection connection(loopback);
    const tcp::endpoint peer = connection.accepted.remote_endpoint();
    const std::string described = DescribeLocalClient(peer, connection.accepted.local_endpoint());
    EXPECT_EQ(described.rfind(loopback.to_string() + " (user ", 0), 0u) << described;
    EXPECT_NE(described.find("uid " + std::to_string(getuid()) + ")"), std::string::npos) << described;
  }
}

TEST(SocketOwner, AddressesOfNoSocketNameNobody) {
  LoopbackConnection connection;
  const tcp::endpoint peer = connection.accepted.remote_endpoint();
  const tcp::endpoint wrong(peer.address(), static_cast<uint16_t>(peer.port() + 1));
  std::string failure;
  EXPECT_EQ(SocketOwner(wrong, connection.accepted.local_endpoint(), failure), std::nullopt);
  EXPECT_NE(failure.find("gone"), std::string::npos) << failure;
  const std::string described = DescribeLocalClient(wrong, connection.accepted.local_endpoint());
  EXPECT_NE(described.find("(user unknown: "), std::string::npos) << described;
}

}  // namespace
}  // namespace vorn_transparent
