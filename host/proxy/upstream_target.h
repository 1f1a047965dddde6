#pragma once
// Where a request goes: forward-proxy clients name the upstream in the
// request-target itself, as an absolute URL ("POST http://host:port/path
// HTTP/1.1"), or as an authority for CONNECT ("CONNECT host:port HTTP/1.1").

#include <cstdint>
#include <string>
#include <string_view>

#include "host/proxy/request_framer.h"

namespace vorn_proxy {

struct UpstreamTarget {
  std::string host;  // a name or a literal address, without IPv6 brackets
  uint16_t port = 0;
  // Path and query for the upstream's request line; empty for CONNECT.
  std::string originForm;
};

// False when the target is neither an http absolute URL nor, for CONNECT,
// an authority with a port, or when the request's Host field names another
// authority than the target (the module reads the Host field to match its
// white list, so the two must agree) or an HTTP/1.1 request has none.
bool ReadUpstreamTarget(const RequestHead& head, std::string_view target, UpstreamTarget& upstream);

// Inside an intercepted tunnel to `tunnel` (its server name and port), a
// request names the path alone (origin form, or "*" for OPTIONS), and its
// Host field the tunnel's server (port 443 when it names none). False for
// anything else, a CONNECT included.
bool ReadTunnelTarget(const RequestHead& head, std::string_view target, const UpstreamTarget& tunnel,
                      UpstreamTarget& upstream);

}  // namespace vorn_proxy
