#pragma once
// One client connection: frames the client's requests one after another,
// has each judged, answers forbidden ones itself, forwards the others and
// relays their responses, and turns into a tunnel after a CONNECT. Inside
// an intercepted TLS tunnel a connection of its own serves the client's
// TLS session the same way, towards the tunnel's server over TLS.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/proxy/answered_request.h"
#include "host/proxy/asio.h"
#include "host/proxy/byte_stream.h"
#include "host/proxy/idle_watchdog.h"
#include "host/proxy/intercepted_tunnel.h"
#include "host/proxy/proxy_budget.h"
#include "host/proxy/proxy_worker.h"
#include "host/proxy/request_framer.h"
#include "host/proxy/response_framer.h"
#include "host/proxy/tls_tunnel_handler.h"
#include "host/proxy/tunnel_first_bytes.h"
#include "host/tls/tls_interception.h"

namespace vorn_proxy {

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  // Serves `client` on the worker's thread until the connection ends.
  // `clientKey` names the client to the judge.
  // `slot` counts the connection among the proxy's open ones (null inside
  // an intercepted tunnel: the connection that carries the tunnel counts).
  static void Serve(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                    std::unique_ptr<ConnectionSlot> slot);

  // Serves a connection that the kernel redirected to the proxy as a
  // tunnel to `original`, where the client sent it: what it carries is
  // told from its first bytes, as inside a CONNECT tunnel, and every
  // request goes to `original` whatever its Host field names.
  static void ServeRedirected(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                              std::unique_ptr<ConnectionSlot> slot, tcp::endpoint original);

  ClientConnection(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                   std::unique_ptr<ConnectionSlot> slot);

  // Completes the client's handshake in a probed tunnel that a connection
  // (which counts in the proxy's budget for it) handed over, and serves the
  // requests inside until the tunnel ends.
  static asio::awaitable<void> ServeInterceptedTunnel(TlsTunnel& tunnel, ProbedTunnel probed,
                                                      vorn_tls::TlsInterception& interception);

 private:
  // When the request being read began, for its header deadline and its
  // body's minimum rate.
  struct RequestPace {
    bool headerStarted = false;
    bool bodyStarted = false;
    std::chrono::steady_clock::time_point bodyStart;
    size_t bytesAtBodyStart = 0;
  };

  // The server of an intercepted tunnel: every request inside goes there.
  struct InterceptedServer {
    vorn_admission::Authority server;  // the server name the client asked for, the CONNECT's port
    tcp::endpoint endpoint;
  };

  static std::shared_ptr<ClientConnection> Open(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                                                std::unique_ptr<ConnectionSlot> slot);
  void WatchIdle(const std::shared_ptr<ClientConnection>& self);
  asio::awaitable<void> Run();
  asio::awaitable<void> RunRedirected(tcp::endpoint original);
  asio::awaitable<void> ServeRedirectedTunnel(const tcp::endpoint& original);
  // Neither HTTP nor TLS: relayed or closed as the options say.
  asio::awaitable<void> RelayOtherProtocol(const tcp::endpoint& original, std::string_view firstBytes);
  // `framing`: how far the bytes the framer holds already reach.
  asio::awaitable<void> ServeRequests(Framing framing = Framing::kNeedMore);
  asio::awaitable<Framing> ReadRequest(Framing framing);
  asio::awaitable<Framing> ReadUntilFramed(Framing framing);
  bool KeepsPace(RequestPace& pace);
  asio::awaitable<void> RefuseAndClose(int status);
  asio::awaitable<std::string_view> ReadFromClient(asio::error_code& error);
  asio::awaitable<Framing> ReadIntoFramer(asio::error_code& error);
  asio::awaitable<Framing> ReadDecryptedIntoFramer(asio::error_code& error);
  asio::awaitable<void> AwaitReadable(asio::error_code& error);
  // Whether the connection can carry another request afterwards.
  asio::awaitable<bool> HandleRequest();
  asio::awaitable<std::optional<tcp::endpoint>> ResolveUpstream(const vorn_admission::Authority& target);
  asio::awaitable<JudgeResult> JudgeRequest(const tcp::endpoint& upstream);
  asio::awaitable<void> AwaitAuditRecord(uint64_t record);
  asio::awaitable<bool> Forward(const tcp::endpoint& upstream);
  // What became of a request sent upstream.
  enum class Exchanged {
    kUnsent,    // the upstream could not be reached or took nothing
    kRetry,     // a kept connection turned out closed before any answer
    kAnswered,  // the client has an answer and the connection may go on
    kEnded,     // the client connection is to end
  };
  asio::awaitable<Exchanged> Exchange(const tcp::endpoint& upstream, bool mayRepeat);
  // False with upstreamFailure_ saying why, when it names more than an
  // unreachable server.
  asio::awaitable<bool> ConnectUpstream(const tcp::endpoint& upstream);
  // Whether the connection kept from the last response goes on to
  // `upstream`; it is closed otherwise.
  bool TakeKeptUpstream(const tcp::endpoint& upstream);
  void DropKeptUpstream();
  asio::awaitable<Exchanged> RelayResponse(bool mayRepeat);
  // Whether the connection goes on as plain HTTP inside the tunnel.
  asio::awaitable<bool> Tunnel(const tcp::endpoint& upstream);
  asio::awaitable<TunnelProtocol> SniffTunnel(std::string& firstBytes);
  asio::awaitable<void> ServeTlsTunnel(const vorn_admission::Authority& server, const tcp::endpoint& upstream,
                                       std::string firstBytes);
  // Why the tunnel was refused; empty once its requests were served.
  asio::awaitable<std::string> InterceptTunnel(const vorn_admission::Authority& server, const tcp::endpoint& upstream,
                                               ProbedTunnel probed);
  asio::awaitable<void> Relay(std::string_view firstBytes);
  asio::awaitable<void> RelayOneWay(tcp::socket& from, tcp::socket& to, uint64_t& relayed);
  // Writes a response of the proxy's own; true when it was written and
  // `keepAlive` lets the connection go on.
  asio::awaitable<bool> Answer(const std::string& response, bool keepAlive);
  // The same for an answer of `status` explaining itself with `reason`.
  asio::awaitable<bool> AnswerLocally(int status, std::string reason, bool keepAlive);
  // Answers a request whose framing is lost and closes the connection.
  asio::awaitable<void> AnswerAndClose(int status, std::string_view explanation);
  asio::awaitable<void> WriteToClient(std::string_view bytes, asio::error_code& error);
  // The request being read from here on (a first byte came, or one is
  // buffered already).
  void BeginRequest();
  // What the framer made of the complete request, for its account.
  void NoteFramedRequest();
  // Hands the request that ended to the judge's account, once.
  void AccountRequest();
  void OnIdle();
  void Close();

  ProxyWorker& worker_;
  const std::unique_ptr<ConnectionSlot> slot_;
  HeldBytes held_;
  std::unique_ptr<ByteStream> client_;
  std::unique_ptr<ByteStream> upstream_;
  // Where upstream_ goes, while it is open for the next request after a
  // response that kept it open.
  std::optional<tcp::endpoint> keptUpstream_;
  // Set for the connection inside an intercepted tunnel.
  vorn_tls::TlsInterception* interception_ = nullptr;
  std::optional<InterceptedServer> intercepted_;
  std::string upstreamFailure_;
  tcp::resolver resolver_;
  IdleWatchdog watchdog_;
  const std::string clientKey_;
  RequestFramer framer_;
  ResponseFramer responseFramer_;
  bool timedOut_ = false;
  InFlightRequest inFlight_;
  // The request being served, accounted when it ends.
  AnsweredRequest answered_;
};

}  // namespace vorn_proxy
