#pragma once
// Which client addresses may use the proxy: ranges written as CIDR
// ("192.168.0.0/16", "fd00::/8"; a bare address is that address alone).

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/proxy/asio.h"

namespace vorn_proxy {

struct ClientRange {
  bool ipv6 = false;
  std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
  unsigned prefixLength = 0;
};

// "CIDR[,CIDR...]"; false for an empty list or a malformed range (an
// address, a prefix length beyond the address's bits, bits set past it).
bool ParseClientRanges(std::string_view text, std::vector<ClientRange>& ranges);

// An IPv4 client seen through an IPv6 socket (::ffff:a.b.c.d) is matched
// as IPv4.
bool RangesAllow(const std::vector<ClientRange>& ranges, const asio::ip::address& client);

}  // namespace vorn_proxy
