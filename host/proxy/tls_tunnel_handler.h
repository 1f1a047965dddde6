#pragma once
// What the proxy does with a TLS tunnel to one of the TLS ports (options
// connectPorts) once the client's first bytes have shown TLS. Without a
// handler the proxy relays the tunnel blind and reports it not inspected;
// TLS interception plugs in here: the requests it decrypts are framed and
// admitted like those of a plain tunnel (RequestFramer::EnterTunnel with
// the tunnel's server, or vorn_admission::AdmissionRules::tunnel) and
// judged through the client's worker.

#include <string>

#include "host/admission/request_target.h"
#include "host/proxy/asio.h"
#include "host/proxy/proxy_worker.h"

namespace vorn_proxy {

struct TlsTunnel {
  tcp::socket& client;                      // the 200 answer to CONNECT is sent already
  std::string firstBytes;                   // read from the client, not passed on yet
  const vorn_admission::Authority& server;  // as CONNECT named it
  const tcp::endpoint& upstream;            // its address, as resolved for the judge
  // The client's worker: its options, its judge (called on its judging
  // thread with its index, as ClientConnection::JudgeRequest does) and its
  // budget of held bytes.
  ProxyWorker& worker;
  const std::string& clientKey;
  // Set by a handler that served the tunnel (Serve true) but refused it:
  // why, in plain words.
  std::string refusal;
};

class TlsTunnelHandler {
 public:
  // Serves the tunnel until it ends (true: the connection is closed
  // afterwards), or leaves it to be relayed blind and reported not
  // inspected (false), with every byte it read from the client put back
  // into `tunnel.firstBytes`. The connection's idle watchdog guards the
  // client's socket meanwhile.
  virtual asio::awaitable<bool> Serve(TlsTunnel& tunnel) = 0;

 protected:
  ~TlsTunnelHandler() = default;
};

}  // namespace vorn_proxy
