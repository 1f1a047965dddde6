#include "host/proxy/client_connection.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>

#include "host/proxy/local_responses.h"
#include "host/proxy/socket_mark.h"
#include "host/proxy/tls_stream.h"
#include "host/tls/upstream_tls.h"

namespace vorn_proxy {
namespace {

using vorn_admission::kStatusBadRequest;
using vorn_admission::kStatusHeaderTooLarge;
using vorn_admission::kStatusPayloadTooLarge;

// Relayed bytes pass through a buffer of this size that exists only while
// a relay waits for its write.
constexpr size_t kRelayBufferBytes = 64 * 1024;
// How long a client may pause between requests before its connection gives
// back the room kept for the next request.
constexpr std::chrono::milliseconds kSpareRoomPause{100};
constexpr int kStatusRequestTimeout = 408;
constexpr int kStatusBadGateway = 502;
constexpr int kStatusGatewayTimeout = 504;
constexpr unsigned kStatusSwitchingProtocols = 101;

// How long at most a connection whose request was refused is drained
// before it is closed (never longer than the client idle timeout): closing
// with unread bytes from the client makes the kernel reset the connection,
// which can destroy the refusal before the client reads it.
constexpr std::chrono::milliseconds kLingerSpan{2000};

std::string RejectionExplanation(int status, size_t maxRequestBytes) {
  switch (status) {
    case kStatusPayloadTooLarge:
      return "The request is larger than the " + std::to_string(maxRequestBytes) +
             " bytes this proxy accepts; it was not forwarded.";
    case kStatusHeaderTooLarge:
      return "The request's header section is too large; it was not forwarded.";
    case kStatusRequestTimeout:
      return "The request was not completed in time; it was not forwarded.";
    default:
      return "The request's framing is malformed or ambiguous; it was not forwarded.";
  }
}

int UpstreamFailureStatus(bool timedOut) { return timedOut ? kStatusGatewayTimeout : kStatusBadGateway; }

// Responses are relayed piece by piece as they arrive; waiting to fill a
// segment would hold a response's last piece back until the peer's delayed
// acknowledgement.
// Sockets are non-blocking as well: a read follows a wait for readable
// bytes, and a spurious wake must not block the worker.
void SendAtOnce(tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.non_blocking(true, ignored);
}

}  // namespace

void ClientConnection::Serve(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                             std::unique_ptr<ConnectionSlot> slot) {
  const std::shared_ptr<ClientConnection> connection =
      Open(std::move(client), worker, std::move(clientKey), std::move(slot));
  asio::co_spawn(
      worker.io, [connection] { return connection->Run(); }, asio::detached);
}

void ClientConnection::ServeRedirected(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                                       std::unique_ptr<ConnectionSlot> slot, tcp::endpoint original) {
  const std::shared_ptr<ClientConnection> connection =
      Open(std::move(client), worker, std::move(clientKey), std::move(slot));
  asio::co_spawn(
      worker.io, [connection, original] { return connection->RunRedirected(original); }, asio::detached);
}

std::shared_ptr<ClientConnection> ClientConnection::Open(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                                                         std::unique_ptr<ConnectionSlot> slot) {
  SendAtOnce(client);
  auto connection =
      std::make_shared<ClientConnection>(std::move(client), worker, std::move(clientKey), std::move(slot));
  connection->WatchIdle(connection);
  return connection;
}

// Each coroutine holds the connection until it ends; Close stops the watch.
void ClientConnection::WatchIdle(const std::shared_ptr<ClientConnection>& self) {
  asio::co_spawn(
      worker_.io, [self] { return self->watchdog_.Watch([raw = self.get()] { raw->OnIdle(); }); }, asio::detached);
}

ClientConnection::ClientConnection(tcp::socket client, ProxyWorker& worker, std::string clientKey,
                                   std::unique_ptr<ConnectionSlot> slot)
    : worker_(worker),
      slot_(std::move(slot)),
      held_(worker.budget),
      client_(std::make_unique<PlainStream>(std::move(client))),
      resolver_(worker.io),
      watchdog_(worker.io.get_executor()),
      clientKey_(std::move(clientKey)),
      framer_(worker.options.maxRequestBytes, worker.options.maxHeaderBytes, worker.options.admission) {}

ClientConnection::~ClientConnection() { SetInFlight(false); }

void ClientConnection::SetInFlight(bool inFlight) {
  if (inFlight == inFlight_) return;
  inFlight_ = inFlight;
  if (inFlight)
    ++worker_.requestsInFlight;
  else
    --worker_.requestsInFlight;
}

asio::awaitable<void> ClientConnection::Run() {
  co_await ServeRequests();
  Close();
}

asio::awaitable<void> ClientConnection::RunRedirected(tcp::endpoint original) {
  co_await ServeRedirectedTunnel(original);
  Close();
}

// Like a CONNECT tunnel to the original address, with no CONNECT to answer:
// the server is connected only once the first bytes show that a relay
// needs it (each HTTP request connects on its own).
asio::awaitable<void> ClientConnection::ServeRedirectedTunnel(const tcp::endpoint& original) {
  const vorn_admission::Authority server{original.address().to_string(), original.port()};
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  std::string firstBytes;
  switch (co_await SniffTunnel(firstBytes)) {
    case TunnelProtocol::kUndecided:
      co_return;
    case TunnelProtocol::kHttp:
      framer_.EnterTunnel(server, std::move(firstBytes));
      co_await ServeRequests(framer_.Next());
      co_return;
    case TunnelProtocol::kTls:
      if (worker_.options.tlsTunnels == nullptr && !co_await ConnectUpstream(original)) co_return;
      co_await ServeTlsTunnel(server, original, std::move(firstBytes));
      co_return;
    case TunnelProtocol::kOther:
      co_await RelayOtherProtocol(original, firstBytes);
      co_return;
  }
}

asio::awaitable<void> ClientConnection::RelayOtherProtocol(const tcp::endpoint& original, std::string_view firstBytes) {
  const std::string address = original.address().to_string();
  if (!worker_.options.relaysOtherProtocols) {
    worker_.judge.NoteRedirectedConnection(clientKey_, address, original.port(), "neither HTTP nor TLS, closed");
    co_return;
  }
  if (!co_await ConnectUpstream(original)) {
    worker_.judge.NoteRedirectedConnection(clientKey_, address, original.port(),
                                           "neither HTTP nor TLS, the server could not be reached");
    co_return;
  }
  worker_.judge.NoteRedirectedConnection(clientKey_, address, original.port(), "neither HTTP nor TLS, relayed");
  co_await Relay(firstBytes);
}

asio::awaitable<void> ClientConnection::ServeRequests(Framing framing) {
  bool serving = true;
  while (serving) {
    framing = co_await ReadRequest(framing);
    if (framing == Framing::kNeedMore) break;  // the client left or stalled
    if (framing == Framing::kRejected) {
      std::string explanation = framer_.RejectionReason();
      if (explanation.empty())
        explanation = RejectionExplanation(framer_.RejectionStatus(), worker_.options.maxRequestBytes);
      co_await AnswerAndClose(framer_.RejectionStatus(), explanation);
      break;
    }
    serving = co_await HandleRequest();
    if (serving) framing = framer_.Next();
    held_.Set(framer_.Buffered());  // never more than before
    SetInFlight(serving && framer_.Buffered() > 0);
  }
  SetInFlight(false);
}

// Reads until the framer has a whole request (which may already be there,
// sent behind the previous one) or refuses it. The client is not read
// while its request is judged or forwarded. kNeedMore when the connection
// is to end (the client left, stalled, was too slow, or its bytes found no
// room, each answered where an answer is due).
asio::awaitable<Framing> ClientConnection::ReadRequest(Framing framing) {
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  framing = co_await ReadUntilFramed(framing);
  watchdog_.Uncap();
  co_return framing;
}

asio::awaitable<Framing> ClientConnection::ReadUntilFramed(Framing framing) {
  RequestPace pace;
  bool continueSent = false;
  while (framing == Framing::kNeedMore) {
    asio::error_code error;
    if (!KeepsPace(pace)) {
      co_await RefuseAndClose(kStatusRequestTimeout);
      co_return Framing::kNeedMore;
    }
    // The body has to be here before anything can be judged, so the proxy
    // itself invites it.
    if (framer_.AwaitsContinue() && !continueSent) {
      continueSent = true;
      co_await WriteToClient(kContinueResponse, error);
      if (error) co_return Framing::kNeedMore;
    }
    const Framing read = co_await ReadIntoFramer(error);
    if (error) {
      if (timedOut_ && framer_.Buffered() > 0) co_await RefuseAndClose(kStatusRequestTimeout);
      co_return Framing::kNeedMore;
    }
    watchdog_.Feed();
    SetInFlight(true);
    framing = read;
    if (!held_.Set(framer_.Buffered())) {
      co_await RefuseAndClose(vorn_admission::kStatusServiceUnavailable);
      co_return Framing::kNeedMore;
    }
  }
  co_return framing;
}

// Gives up the request being read, frees what it held and answers it
// before the connection closes.
asio::awaitable<void> ClientConnection::RefuseAndClose(int status) {
  framer_.Drop();
  held_.Set(0);
  co_await AnswerAndClose(status, RejectionExplanation(status, 0));
}

// The header section has its deadline from its first byte on, however the
// bytes trickle; the body, once past its grace span, its minimum rate.
bool ClientConnection::KeepsPace(RequestPace& pace) {
  const ProxyOptions& options = worker_.options;
  const auto now = std::chrono::steady_clock::now();
  if (framer_.ReadingHeaderSection()) {
    if (framer_.Buffered() > 0 && !pace.headerStarted) {
      pace.headerStarted = true;
      watchdog_.Cap(now + options.headerTimeout);
    }
    return true;
  }
  if (!pace.bodyStarted) {
    pace.bodyStarted = true;
    pace.bodyStart = now;
    pace.bytesAtBodyStart = framer_.Buffered();
    watchdog_.Uncap();
    return true;
  }
  const auto elapsed = now - pace.bodyStart;
  if (options.minBodyBytesPerSecond == 0 || elapsed < options.bodyRateGrace) return true;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double received = static_cast<double>(framer_.Buffered() - pace.bytesAtBodyStart);
  return received >= seconds * static_cast<double>(options.minBodyBytesPerSecond);
}

// Takes what the client sent into the worker's read buffer, waiting for
// readable bytes without a buffer of the connection's own when there are
// none yet; the view is valid until the next read of any connection of the
// worker. Each read first lets the worker's other connections run.
asio::awaitable<std::string_view> ClientConnection::ReadFromClient(asio::error_code& error) {
  if (intercepted_) {
    // Inside TLS the socket's readiness says nothing of what the session
    // holds already decrypted.
    const size_t received = co_await client_->ReadSome(asio::buffer(worker_.readBuffer), error);
    co_return std::string_view(worker_.readBuffer.data(), received);
  }
  co_await asio::post(client_->Socket().get_executor(), asio::use_awaitable);
  for (;;) {
    const size_t received = client_->Socket().read_some(asio::buffer(worker_.readBuffer), error);
    if (error != asio::error::would_block && error != asio::error::try_again)
      co_return std::string_view(worker_.readBuffer.data(), error ? 0 : received);
    co_await AwaitReadable(error);
    if (error) co_return std::string_view();
  }
}

// The same for a request, straight into the framer's buffer, which makes
// room only for bytes that are there: as many as arrived, at least a page
// (a read after waiting may find the end of the stream), at most a read
// buffer's worth. Inside TLS the bytes come decrypted through the worker's
// read buffer.
asio::awaitable<Framing> ClientConnection::ReadIntoFramer(asio::error_code& error) {
  if (intercepted_) {
    const std::string_view received = co_await ReadFromClient(error);
    co_return error ? Framing::kNeedMore : framer_.Feed(received);
  }
  constexpr size_t kLeastRead = 4096;
  tcp::socket& socket = client_->Socket();
  co_await asio::post(socket.get_executor(), asio::use_awaitable);
  for (bool waited = false;; waited = true) {
    const size_t ready = socket.available(error);
    if (error) co_return Framing::kNeedMore;
    if (ready > 0 || waited) {
      const std::span<char> space = framer_.ReadSpace(std::clamp(ready, kLeastRead, ProxyWorker::kReadBufferBytes));
      if (space.empty()) co_return Framing::kRejected;
      const size_t received = socket.read_some(asio::buffer(space.data(), space.size()), error);
      if (!error) co_return framer_.Received(received);
      if (error != asio::error::would_block && error != asio::error::try_again) co_return Framing::kNeedMore;
    }
    co_await AwaitReadable(error);
    if (error) co_return Framing::kNeedMore;
  }
}

// A connection whose client pauses between requests gives back the room
// its framer kept for the next large one.
asio::awaitable<void> ClientConnection::AwaitReadable(asio::error_code& error) {
  using namespace asio::experimental::awaitable_operators;
  if (framer_.Buffered() == 0 && framer_.HoldsSpareRoom()) {
    asio::steady_timer pause(client_->Socket().get_executor());
    pause.expires_after(kSpareRoomPause);
    asio::error_code pauseError;
    const auto first = co_await (client_->Socket().async_wait(tcp::socket::wait_read, Await(error)) ||
                                 pause.async_wait(Await(pauseError)));
    if (first.index() == 0) co_return;
    framer_.ReleaseSpareRoom();
  }
  co_await client_->Socket().async_wait(tcp::socket::wait_read, Await(error));
}

asio::awaitable<bool> ClientConnection::HandleRequest() {
  watchdog_.Disarm();
  const RequestHead& head = framer_.Head();
  const std::optional<tcp::endpoint> upstream =
      intercepted_ ? intercepted_->endpoint : co_await ResolveUpstream(head.admitted.server);
  if (!upstream)
    co_return co_await Answer(LocalResponse(UpstreamFailureStatus(timedOut_),
                                            "The upstream server's name could not be resolved.", head.keepAlive),
                              head.keepAlive);
  if (head.IsConnect()) co_return co_await Tunnel(*upstream);
  if (worker_.options.inspect) {
    const JudgeResult judged = co_await JudgeRequest(*upstream);
    if (judged.verdict == kVerdictForbidden)
      co_return co_await Answer(ForbiddenResponse(judged.notification, head.keepAlive), head.keepAlive);
  }
  co_return co_await Forward(*upstream);
}

asio::awaitable<std::optional<tcp::endpoint>> ClientConnection::ResolveUpstream(
    const vorn_admission::Authority& target) {
  asio::error_code error;
  const asio::ip::address literal = asio::ip::make_address(target.host, error);
  if (!error) co_return tcp::endpoint(literal, target.port);
  watchdog_.Arm(worker_.options.upstreamTimeout);
  const tcp::resolver::results_type results =
      co_await resolver_.async_resolve(target.host, std::to_string(target.port), Await(error));
  watchdog_.Disarm();
  if (error || results.empty()) co_return std::nullopt;
  // The module matches address patterns against dotted IPv4 text.
  for (const auto& entry : results)
    if (entry.endpoint().address().is_v4()) co_return entry.endpoint();
  co_return results.begin()->endpoint();
}

// The judge runs on the worker's judging thread, so that the worker's
// other connections keep moving meanwhile; one judgement at a time per
// worker, in the order the requests completed.
asio::awaitable<JudgeResult> ClientConnection::JudgeRequest(const tcp::endpoint& upstream) {
  const std::string address = upstream.address().to_string();
  const uint16_t port = upstream.port();
  const std::string_view request = framer_.Request();
  co_return co_await asio::co_spawn(
      worker_.judgeThread,
      [&]() -> asio::awaitable<JudgeResult> {
        co_return worker_.judge.Judge(worker_.index, clientKey_, address, port, request);
      },
      asio::use_awaitable);
}

asio::awaitable<bool> ClientConnection::Forward(const tcp::endpoint& upstream) {
  const bool keepAlive = framer_.Head().keepAlive;
  bool goOn = false;
  if (co_await SendRequestUpstream(upstream)) {
    goOn = co_await RelayResponse();
  } else {
    // Built before the co_await: GCC 12 destroys temporaries of a
    // conditional inside a co_await expression twice.
    const std::string explanation = upstreamFailure_.empty()
                                        ? std::string("The upstream server could not be reached.")
                                        : "The upstream server could not be used: " + upstreamFailure_ + ".";
    const std::string response = LocalResponse(UpstreamFailureStatus(timedOut_), explanation, keepAlive);
    goOn = co_await Answer(response, keepAlive);
  }
  upstream_->Close();
  co_return goOn&& keepAlive;
}

// Inside an intercepted tunnel the upstream is the tunnel's server over TLS,
// its certificate verified for the name the client asked for: a refused
// one ends here, before any of the request went out.
asio::awaitable<bool> ClientConnection::ConnectUpstream(const tcp::endpoint& upstream) {
  upstreamFailure_.clear();
  upstream_ = std::make_unique<PlainStream>(tcp::socket(worker_.io));
  asio::error_code error;
  if (const uint32_t mark = worker_.options.upstreamMark;
      mark != 0 && !OpenMarked(upstream_->Socket(), upstream.protocol(), mark, error)) {
    upstreamFailure_ = "its connection could not be marked as the proxy's own (" + error.message() + ")";
    co_return false;
  }
  watchdog_.Arm(worker_.options.upstreamTimeout);
  co_await upstream_->Socket().async_connect(upstream, Await(error));
  if (error) co_return false;
  SendAtOnce(upstream_->Socket());
  if (!intercepted_) co_return true;
  vorn_tls::Ssl ssl = interception_->Upstream().NewConnection(intercepted_->server.host, intercepted_->server.port);
  if (!ssl) {
    upstreamFailure_ = "no TLS session could be set up";
    co_return false;
  }
  auto tls = std::make_unique<UpstreamTlsStream>(std::move(upstream_->Socket()), ssl.release());
  UpstreamTlsStream& session = *tls;
  upstream_ = std::move(tls);
  co_await session.Handshake(asio::ssl::stream_base::client, error);
  if (!error) co_return true;
  upstreamFailure_ = vorn_tls::CertificateFailure(session.Native());
  if (upstreamFailure_.empty() && !timedOut_) upstreamFailure_ = "the TLS handshake failed (" + error.message() + ")";
  co_return false;
}

// The upstream receives the admitted request byte for byte as judged, at
// the address the judge saw.
asio::awaitable<bool> ClientConnection::SendRequestUpstream(const tcp::endpoint& upstream) {
  if (!co_await ConnectUpstream(upstream)) co_return false;
  asio::error_code error;
  co_await upstream_->Write(framer_.Request(), error);
  co_return !error;
}

// Streams the response to the client as it arrives. Whether the client
// connection can go on follows the response's own framing: a response that
// runs until the upstream closes ends the client connection too.
asio::awaitable<bool> ClientConnection::RelayResponse() {
  std::vector<char> buffer(kRelayBufferBytes);
  responseFramer_.Begin(framer_.Head().method == HTTP_HEAD);
  bool relayed = false;
  while (!responseFramer_.Complete()) {
    asio::error_code error;
    watchdog_.Arm(worker_.options.upstreamTimeout);
    const size_t received = co_await upstream_->ReadSome(asio::buffer(buffer), error);
    size_t belonging = 0;
    // A TLS server may close without close_notify: its response's framing
    // then says whether anything is missing.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
      responseFramer_.FeedClose();
    else if (!error)
      belonging = responseFramer_.Feed(std::string_view(buffer.data(), received));
    if ((error && error != asio::error::eof && error != asio::ssl::error::stream_truncated) ||
        responseFramer_.Failed()) {
      if (relayed) co_return false;  // the client has part of a response: only closing tells it
      co_return co_await Answer(
          LocalResponse(UpstreamFailureStatus(timedOut_), "The upstream server sent no valid response.", true), true);
    }
    if (belonging == 0) continue;
    watchdog_.Arm(worker_.options.clientIdleTimeout);
    co_await WriteToClient(std::string_view(buffer.data(), belonging), error);
    if (error) co_return false;
    relayed = true;
  }
  // After 101 the upstream speaks another protocol, which this proxy does
  // not relay outside CONNECT.
  co_return responseFramer_.KeepAlive() && responseFramer_.StatusCode() != kStatusSwitchingProtocols;
}

// The tunnel's server is connected before the client is told the tunnel
// is open, so that an unreachable one is answered 502. What the tunnel
// carries decides the rest: plain HTTP goes on as proxied requests to that
// server, judged one by one; TLS to a TLS port is relayed (or intercepted);
// anything else is closed.
asio::awaitable<bool> ClientConnection::Tunnel(const tcp::endpoint& upstream) {
  const vorn_admission::Authority server = framer_.Head().admitted.server;
  if (!co_await ConnectUpstream(upstream)) {
    co_await Answer(LocalResponse(UpstreamFailureStatus(timedOut_), "The tunnel's server could not be reached.", false),
                    false);
    co_return false;
  }
  asio::error_code error;
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  co_await WriteToClient(kTunnelEstablishedResponse, error);
  if (error) co_return false;
  std::string firstBytes = framer_.TakeRemainder();
  const TunnelProtocol protocol = co_await SniffTunnel(firstBytes);
  if (protocol == TunnelProtocol::kHttp) {
    upstream_->Close();
    framer_.EnterTunnel(server, std::move(firstBytes));
    co_return true;
  }
  const std::vector<uint16_t>& tlsPorts = worker_.options.connectPorts;
  if (protocol == TunnelProtocol::kTls &&
      std::find(tlsPorts.begin(), tlsPorts.end(), upstream.port()) != tlsPorts.end())
    co_await ServeTlsTunnel(server, upstream, std::move(firstBytes));
  co_return false;
}

// Reads until the first bytes tell the protocol; kUndecided when the
// client left or stalled first.
asio::awaitable<TunnelProtocol> ClientConnection::SniffTunnel(std::string& firstBytes) {
  TunnelProtocol protocol = ClassifyTunnelStart(firstBytes);
  while (protocol == TunnelProtocol::kUndecided) {
    asio::error_code error;
    const std::string_view received = co_await ReadFromClient(error);
    if (error) co_return TunnelProtocol::kUndecided;
    firstBytes.append(received);
    protocol = ClassifyTunnelStart(firstBytes);
  }
  co_return protocol;
}

// TLS interception, when present, takes the tunnel here; without it the
// tunnel is relayed blind and reported not inspected.
asio::awaitable<void> ClientConnection::ServeTlsTunnel(const vorn_admission::Authority& server,
                                                       const tcp::endpoint& upstream, std::string firstBytes) {
  if (worker_.options.tlsTunnels != nullptr) {
    // The handler reaches the server on connections of its own: an idle
    // one held open meanwhile would stall servers that handshake as they
    // accept. A tunnel it leaves to the relay is connected anew.
    if (upstream_) upstream_->Close();
    // Guards the handler's reads from the client; once the handler moved
    // the socket on, an expiry here touches nothing.
    watchdog_.Arm(worker_.options.clientIdleTimeout);
    TlsTunnel tunnel{client_->Socket(), std::move(firstBytes), server, upstream, worker_, clientKey_};
    if (co_await worker_.options.tlsTunnels->Serve(tunnel)) co_return;
    firstBytes = std::move(tunnel.firstBytes);
    if (!co_await ConnectUpstream(upstream)) co_return;
  }
  worker_.judge.NoteUninspectedTunnel(clientKey_, upstream.address().to_string(), upstream.port());
  co_await Relay(firstBytes);
}

asio::awaitable<void> ClientConnection::ServeInterceptedTunnel(TlsTunnel& tunnel, ProbedTunnel probed,
                                                               vorn_tls::TlsInterception& interception) {
  auto connection =
      std::make_shared<ClientConnection>(std::move(tunnel.client), tunnel.worker, tunnel.clientKey, nullptr);
  connection->interception_ = &interception;
  connection->WatchIdle(connection);
  co_await connection->InterceptTunnel(tunnel.server, tunnel.upstream, std::move(probed));
  connection->Close();
}

// The client's TLS session replays the hello the probe read; every request
// inside it is framed in tunnel mode and goes to the tunnel's server.
asio::awaitable<void> ClientConnection::InterceptTunnel(const vorn_admission::Authority& server,
                                                        const tcp::endpoint& upstream, ProbedTunnel probed) {
  SSL* const ssl = SSL_new(probed.leaf->context.get());
  if (ssl == nullptr) co_return;
  auto tls = std::make_unique<ClientTlsStream>(
      vorn_tls::ReplayingStream<tcp::socket>(std::move(client_->Socket()), std::move(probed.received)), ssl);
  ClientTlsStream& session = *tls;
  client_ = std::move(tls);
  asio::error_code error;
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  co_await session.Handshake(asio::ssl::stream_base::server, error);
  if (error) co_return;
  intercepted_ = InterceptedServer{vorn_admission::Authority{probed.serverName, server.port}, upstream};
  framer_.EnterTunnel(intercepted_->server, "", vorn_admission::kHttpsPort);
  co_await ServeRequests();
}

asio::awaitable<void> ClientConnection::Relay(std::string_view firstBytes) {
  using namespace asio::experimental::awaitable_operators;
  asio::error_code error;
  co_await upstream_->Write(firstBytes, error);
  if (error) co_return;
  watchdog_.Arm(worker_.options.tunnelIdleTimeout);
  co_await (RelayOneWay(client_->Socket(), upstream_->Socket()) && RelayOneWay(upstream_->Socket(), client_->Socket()));
}

// A quiet tunnel holds no buffer: one exists from the bytes' arrival until
// they are written on.
asio::awaitable<void> ClientConnection::RelayOneWay(tcp::socket& from, tcp::socket& to) {
  asio::error_code error;
  while (!error) {
    co_await from.async_wait(tcp::socket::wait_read, Await(error));
    if (error) break;
    std::vector<char> buffer(kRelayBufferBytes);
    const size_t received = from.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      error.clear();
      continue;
    }
    if (error) break;
    watchdog_.Feed();
    co_await asio::async_write(to, asio::buffer(buffer.data(), received), Await(error));
    watchdog_.Feed();
  }
  // Only this direction ends: the other may still carry the peer's answer.
  to.shutdown(tcp::socket::shutdown_send, error);
}

asio::awaitable<bool> ClientConnection::Answer(const std::string& response, bool keepAlive) {
  timedOut_ = false;
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  asio::error_code error;
  co_await WriteToClient(response, error);
  co_return !error && keepAlive;
}

asio::awaitable<void> ClientConnection::AnswerAndClose(int status, std::string_view explanation) {
  timedOut_ = false;
  watchdog_.Arm(std::min(kLingerSpan, worker_.options.clientIdleTimeout));
  asio::error_code error;
  co_await WriteToClient(LocalResponse(status, explanation, false), error);
  if (error) co_return;
  co_await client_->EndSending(error);
  // A client that keeps sending is read until the linger span ends.
  while (!error && !timedOut_) co_await ReadFromClient(error);
}

asio::awaitable<void> ClientConnection::WriteToClient(std::string_view bytes, asio::error_code& error) {
  co_await client_->Write(bytes, error);
}

void ClientConnection::OnIdle() {
  timedOut_ = true;
  client_->Cancel();
  if (upstream_) upstream_->Cancel();
  resolver_.cancel();
}

void ClientConnection::Close() {
  watchdog_.Stop();
  client_->Close();
  if (upstream_) upstream_->Close();
}

}  // namespace vorn_proxy
