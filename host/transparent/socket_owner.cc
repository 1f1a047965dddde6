#include "host/transparent/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vorn_transparent {
namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// A netlink socket, closed when it goes.
struct NetlinkSocket {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  ~NetlinkSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// inet_diag_sockid holds addresses as 4 words in network order, IPv4 in
// the first.
void PutAddress(const asio::ip::address& address, bool asIpv6, __be32 (&words)[4]) {
  if (address.is_v4() && !asIpv6) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
    return;
  }
  const auto bytes = address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes()
                                     : address.to_v6().to_bytes();
  std::memcpy(words, bytes.data(), bytes.size());
}

DiagRequest RequestFor(const tcp::endpoint& local, const tcp::endpoint& remote, bool asIpv6) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& request = message.request;
  request.sdiag_family = asIpv6 ? AF_INET6 : AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  // The socket as the kernel finds it: its own address is the source.
  request.id.idiag_sport = htons(local.port());
  request.id.idiag_dport = htons(remote.port());
  PutAddress(local.address(), asIpv6, request.id.idiag_src);
  PutAddress(remote.address(), asIpv6, request.id.idiag_dst);
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

std::optional<uint32_t> Ask(const DiagRequest& message, std::string& failure) {
  NetlinkSocket netlink;
  if (netlink.fd < 0) {
    failure = std::string("socket diagnostics unavailable (") + std::strerror(errno) + ")";
    return std::nullopt;
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    failure = std::string("socket diagnostics refused the question (") + std::strerror(errno) + ")";
    return std::nullopt;
  }
  alignas(nlmsghdr) std::array<char, 8192> answer{};
  const ssize_t received = ::recv(netlink.fd, answer.data(), answer.size(), 0);
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
  if (received < static_cast<ssize_t>(sizeof(nlmsghdr)) || !NLMSG_OK(header, static_cast<size_t>(received))) {
    failure = "socket diagnostics gave no answer";
    return std::nullopt;
  }
  if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
  failure = "its socket is gone or in another network namespace";
  return std::nullopt;
}

std::string UserName(uint32_t uid) {
  std::array<char, 1024> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return "uid " + std::to_string(uid);
  return std::string(found->pw_name) + ", uid " + std::to_string(uid);
}

}  // namespace

std::optional<uint32_t> SocketOwner(const tcp::endpoint& local, const tcp::endpoint& remote, std::string& failure) {
  const bool ipv4 = local.address().is_v4() && remote.address().is_v4();
  if (std::optional<uint32_t> uid = Ask(RequestFor(local, remote, !ipv4), failure)) return uid;
  if (!ipv4) return std::nullopt;
  std::string mappedFailure;
  return Ask(RequestFor(local, remote, true), mappedFailure);
}

std::string DescribeLocalClient(const tcp::endpoint& peer, const tcp::endpoint& original) {
  std::string failure;
  const std::optional<uint32_t> uid = SocketOwner(peer, original, failure);
  const std::string address = peer.address().to_string();
  return uid ? address + " (user " + UserName(*uid) + ")" : address + " (user unknown: " + failure + ")";
}

}  // namespace vorn_transparent
