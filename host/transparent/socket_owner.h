#pragma once
// Which local user made a redirected connection. TCP has no SO_PEERCRED,
// but the client's socket is this machine's too: /proc/net/tcp (tcp6 for
// IPv6, and for IPv4 through an IPv6 socket) lists it by its address and
// port, with the user that owns it.

#include <optional>
#include <string>
#include <string_view>

#include "host/proxy/asio.h"

namespace vorn_transparent {

using vorn_proxy::tcp;

// How /proc/net/tcp writes an address and port: "0100007F:0050" for
// 127.0.0.1:80 (each 32-bit word in the machine's byte order, the port in
// network order); tcp6 writes IPv4 mapped (::ffff:a.b.c.d) when `mapped`.
std::string ProcNetAddress(const tcp::endpoint& endpoint, bool mapped = false);

// The uid of the socket whose local address is `socketAddress` (as
// ProcNetAddress writes it) in the text of a /proc/net/tcp table.
std::optional<unsigned long> SocketUid(std::string_view table, std::string_view socketAddress);

// "ADDR (user NAME, uid N)", or "ADDR (user unknown: WHY)" when the socket
// is not listed (the client closed it already, or it lives in another
// network namespace) or the tables cannot be read.
std::string DescribeLocalClient(const tcp::endpoint& peer);

}  // namespace vorn_transparent
