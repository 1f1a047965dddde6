#pragma once
// Which local user made a redirected connection. TCP has no SO_PEERCRED,
// but the client's socket is this machine's too: the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, what ss reads) find it by its four
// addresses at once and name its owner. Scanning /proc/net/tcp instead
// would cost a read of every socket of the machine per connection.

#include <cstdint>
#include <optional>
#include <string>

#include "host/proxy/asio.h"

namespace vorn_transparent {

using vorn_proxy::tcp;

// The uid owning the TCP socket whose own address is `local` and whose
// peer is `remote`; empty with `failure` set when there is none (the
// client closed it already, or it lives in another network namespace) or
// the kernel cannot be asked. An IPv4 socket is also looked for among the
// IPv6 ones, as a dual-stack socket holds it mapped.
std::optional<uint32_t> SocketOwner(const tcp::endpoint& local, const tcp::endpoint& remote, std::string& failure);

// "ADDR (user NAME, uid N)", or "ADDR (user unknown: WHY)", for a client
// at `peer` whose connection went to `original`.
std::string DescribeLocalClient(const tcp::endpoint& peer, const tcp::endpoint& original);

}  // namespace vorn_transparent
