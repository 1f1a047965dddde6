#pragma once
// What the proxy does with a TLS tunnel to one of the TLS ports (options
// connectPorts) once the client's first bytes have shown TLS. Without a
// handler the proxy relays the tunnel blind and reports it not inspected;
// TLS interception plugs in here.

#include <string>

#include "host/admission/request_target.h"
#include "host/proxy/asio.h"

namespace vorn_proxy {

struct TlsTunnel {
  tcp::socket& client;                      // the 200 answer to CONNECT is sent already
  std::string firstBytes;                   // read from the client, not passed on yet
  const vorn_admission::Authority& server;  // as CONNECT named it
  const tcp::endpoint& upstream;            // its address, as resolved for the judge
  size_t worker;                            // the judge's worker index for this client
  const std::string& clientKey;
};

class TlsTunnelHandler {
 public:
  // Serves the tunnel until it ends; the connection is closed afterwards.
  virtual asio::awaitable<void> Serve(TlsTunnel tunnel) = 0;

 protected:
  ~TlsTunnelHandler() = default;
};

}  // namespace vorn_proxy
