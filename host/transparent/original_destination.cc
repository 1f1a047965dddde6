#include "host/transparent/original_destination.h"

#include <linux/netfilter_ipv4.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vorn_transparent {
namespace {

// IP6T_SO_ORIGINAL_DST of linux/netfilter_ipv6/ip6_tables.h, whose other
// declarations clash with the C library's.
constexpr int kIp6OriginalDestination = 80;

// An IPv4 address seen through an IPv6 socket compares as IPv4.
asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

bool ReadOriginal(tcp::socket& accepted, bool ipv6, tcp::endpoint& original, std::string& failure) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int level = ipv6 ? SOL_IPV6 : SOL_IP;
  const int option = ipv6 ? kIp6OriginalDestination : SO_ORIGINAL_DST;
  if (::getsockopt(accepted.native_handle(), level, option, &address, &length) != 0) {
    failure = std::string("no original destination (") + std::strerror(errno) + "): not redirected by nftables";
    return false;
  }
  // The kernel leaves `length` as it was: the family tells the size.
  length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (address.ss_family != (ipv6 ? AF_INET6 : AF_INET)) {
    failure = "no original destination: the kernel's answer names another address family";
    return false;
  }
  std::memcpy(original.data(), &address, length);
  original.resize(length);
  return true;
}

}  // namespace

OriginalDestination::Kind Classify(const tcp::endpoint& original, const tcp::endpoint& local) {
  const bool toProxy = original.port() == local.port() && Unmapped(original.address()) == Unmapped(local.address());
  return toProxy ? OriginalDestination::Kind::kStraightToProxy : OriginalDestination::Kind::kRedirected;
}

OriginalDestination FindOriginalDestination(tcp::socket& accepted) {
  OriginalDestination found;
  asio::error_code error;
  const tcp::endpoint local = accepted.local_endpoint(error);
  if (error) {
    found.failure = "the connection's own address is unknown (" + error.message() + ")";
    return found;
  }
  if (!ReadOriginal(accepted, local.protocol() == tcp::v6(), found.endpoint, found.failure)) return found;
  found.kind = Classify(found.endpoint, local);
  if (found.kind == OriginalDestination::Kind::kStraightToProxy)
    found.failure = "made straight to the proxy's port, not redirected to it";
  return found;
}

}  // namespace vorn_transparent
