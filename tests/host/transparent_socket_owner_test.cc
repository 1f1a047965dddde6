// The user behind a local TCP client, read from /proc/net/tcp: addresses
// written as the kernel writes them (IPv4, IPv6, IPv4 mapped into tcp6),
// the row found by the client socket's own address, and a live connection
// of this process named by its own uid.

#include "host/transparent/socket_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "transparent_test_support.h"

namespace vorn_transparent {
namespace {

tcp::endpoint At(const char* address, uint16_t port) { return {asio::ip::make_address(address), port}; }

TEST(SocketOwner, AddressesAsTheKernelWritesThem) {
  EXPECT_EQ(ProcNetAddress(At("127.0.0.1", 80)), "0100007F:0050");
  EXPECT_EQ(ProcNetAddress(At("10.200.1.2", 51234)), "0201C80A:C822");
  EXPECT_EQ(ProcNetAddress(At("::1", 443)), "00000000000000000000000001000000:01BB");
  EXPECT_EQ(ProcNetAddress(At("127.0.0.1", 80), true), "0000000000000000FFFF00000100007F:0050");
}

TEST(SocketOwner, TheRowOfTheSocketsOwnAddressGivesTheUid) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:0C39 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1\n"
      "   1: 0201C80A:C822 0201C80A:0050 01 00000000:00000000 00:00000000 00000000  1000        0 1002 1\n"
      "   2: 0301C80A:C822 0201C80A:0050 01 00000000:00000000 00:00000000 00000000  bad\n";
  EXPECT_EQ(SocketUid(table, "0201C80A:C822"), 1000u);
  EXPECT_EQ(SocketUid(table, "0100007F:0C39"), 0u);
  // Matched as the local address only: the same text as a remote address is no match.
  EXPECT_EQ(SocketUid(table, "0201C80A:0050"), std::nullopt);
  EXPECT_EQ(SocketUid(table, "0301C80A:C822"), std::nullopt);
}

TEST(SocketOwner, ALiveClientIsNamedByItsUser) {
  LoopbackConnection connection;
  const std::string described = DescribeLocalClient(connection.accepted.remote_endpoint());
  EXPECT_EQ(described.rfind("127.0.0.1 (user ", 0), 0u) << described;
  EXPECT_NE(described.find("uid " + std::to_string(getuid()) + ")"), std::string::npos) << described;
}

}  // namespace
}  // namespace vorn_transparent
