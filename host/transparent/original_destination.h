#pragma once
// Where a connection that nftables redirected to the proxy was going: the
// kernel keeps the destination before translation on the socket
// (SO_ORIGINAL_DST for IPv4, IP6T_SO_ORIGINAL_DST for IPv6).

#include <string>

#include "host/proxy/asio.h"

namespace vorn_transparent {

using vorn_proxy::tcp;

struct OriginalDestination {
  enum class Kind {
    kRedirected,      // `endpoint` is where the client sent the connection
    kStraightToProxy  // made to the proxy's own port: serving it would loop
  };
  Kind kind = Kind::kStraightToProxy;
  tcp::endpoint endpoint;
  // Why the connection is not served, for kStraightToProxy.
  std::string failure;
};

// `local` is the accepted socket's own address.
OriginalDestination::Kind Classify(const tcp::endpoint& original, const tcp::endpoint& local);

// Reads the original destination of an accepted connection. A connection
// no rule translated (none, or conntrack not loaded) is kStraightToProxy.
OriginalDestination FindOriginalDestination(tcp::socket& accepted);

}  // namespace vorn_transparent
