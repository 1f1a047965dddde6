#pragma once
// How the forward proxy listens, how many workers share the clients, and
// the limits it holds requests and connections to.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/admission/admission.h"
#include "host/proxy/client_access.h"

namespace vorn_proxy {

class TlsTunnelHandler;

inline constexpr size_t kDefaultMaxRequestBytes = 64 * 1024 * 1024;
// The header section limit can be set no higher than the ceiling, which
// stays below http-parser's own limit (80 KiB, counted over the admitted
// head) so that the limit is ours to report.
inline constexpr size_t kDefaultMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxHeaderBytesCeiling = 64 * 1024;
inline constexpr size_t kDefaultMaxConnections = 4096;
inline constexpr size_t kDefaultMaxBufferedBytes = size_t{1} << 30;

struct ProxyOptions {
  std::string listenAddress = "127.0.0.1";
  uint16_t listenPort = 3128;  // 0 takes any free port (ForwardProxy::Port tells which)
  // Each worker serves its clients on its own thread and judges their
  // requests one at a time on another; a client always lands on the same one.
  size_t workers = 1;
  // Event-loop threads per worker: its clients' connections are spread
  // over them, and all of them hand their requests to the worker's one
  // judging thread.
  size_t connectionThreads = 1;
  // A request (header section and body) above this is answered 413 and
  // never forwarded: the whole request is held in memory until judged.
  size_t maxRequestBytes = kDefaultMaxRequestBytes;
  // A longer header section is answered 431 (at most 64 KiB).
  size_t maxHeaderBytes = kDefaultMaxHeaderBytes;
  vorn_admission::AdmissionRules admission;
  // False forwards every request without asking the judge (framing checks
  // stay), to measure what judging costs.
  bool inspect = true;
  // A client that sends nothing for this long, between requests or inside
  // one, loses its connection.
  std::chrono::milliseconds clientIdleTimeout{30'000};
  // A request's header section must be complete this long after its first
  // byte, however the bytes trickle in (408 otherwise).
  std::chrono::milliseconds headerTimeout{30'000};
  // Once a body has been coming for the grace span, it must have come at
  // least this fast on average (408 otherwise); 0 switches the rule off.
  size_t minBodyBytesPerSecond = 1024;
  std::chrono::milliseconds bodyRateGrace{10'000};
  // Connections beyond this are answered 503 and closed; the listener
  // keeps accepting.
  size_t maxConnections = kDefaultMaxConnections;
  // Request bytes held across all connections; a request that would go
  // beyond is answered 503 and its connection closed.
  size_t maxBufferedBytes = kDefaultMaxBufferedBytes;
  // Clients allowed to connect; others are answered 403. Empty: loopback
  // clients only (ForwardProxy::Start refuses a non-loopback listen
  // address without ranges).
  std::vector<ClientRange> allowedClients;
  // Connecting to the upstream, and each wait for its response bytes.
  std::chrono::milliseconds upstreamTimeout{60'000};
  // CONNECT tunnels carrying TLS are relayed (or handed to `tlsTunnels`)
  // only to these ports; other TLS tunnels are closed. Plain HTTP inside a
  // tunnel is judged whatever the port.
  std::vector<uint16_t> connectPorts{443};
  TlsTunnelHandler* tlsTunnels = nullptr;
  // A CONNECT tunnel with no bytes either way for this long is closed.
  std::chrono::milliseconds tunnelIdleTimeout{300'000};
  // Listened on too, at the same port: the transparent mode takes IPv4
  // redirected to 127.0.0.1 and IPv6 redirected to ::1.
  std::vector<std::string> alsoListenAddresses;
  // Every peer is served, whatever `allowedClients` says. Only for loopback
  // listeners (Start refuses others), which the kernel reaches from the
  // machine's own connections alone: redirected ones arrive from whichever
  // of its addresses the client's route chose.
  bool servesEveryLocalPeer = false;
  // Set with SO_MARK on every upstream connection (0: none), so that rules
  // redirecting the machine's connections to the proxy exempt its own.
  uint32_t upstreamMark = 0;
  // A redirected connection carrying neither HTTP nor TLS is relayed and
  // reported not inspected; false closes it (reported too).
  bool relaysOtherProtocols = true;
};

}  // namespace vorn_proxy
