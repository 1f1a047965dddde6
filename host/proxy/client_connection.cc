#include "host/proxy/client_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <cerrno>

#include "host/admission/request_target.h"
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
constexpr int kStatusForbidden = 403;
// How long a client may pause before the connection to its last upstream,
// kept for its next request, is closed.
constexpr std::chrono::milliseconds kUpstreamKeepSpan{2000};
// Requests up to this size (a page view, a small form) are judged on the
// I/O thread when the judging thread is idle: the module's decision over
// them takes microseconds.
constexpr size_t kJudgedInPlaceBytes = 16 * 1024;
constexpr int kStatusRequestTimeout = 408;
constexpr int kStatusBadGateway = 502;
constexpr int kStatusGatewayTimeout = 504;
constexpr unsigned kStatusSwitchingProtocols = 101;
constexpr int kStatusTunnelEstablished = 200;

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

// Requests a proxy may send again when the connection they went out on
// failed before any answer (RFC 9110, 9.2.2).
bool IsIdempotent(unsigned method) {
  switch (method) {
    case HTTP_GET:
    case HTTP_HEAD:
    case HTTP_OPTIONS:
    case HTTP_TRACE:
    case HTTP_PUT:
    case HTTP_DELETE:
      return true;
    default:
      return false;
  }
}

// An upstream connection kept between requests has nothing to say until
// it is asked: bytes or its end mean it cannot carry the next request.
bool QuietSinceItsResponse(tcp::socket& socket) {
  char byte = 0;
  const ssize_t peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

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
      framer_(worker.options.maxRequestBytes, worker.options.maxHeaderBytes, worker.options.admission),
      inFlight_(worker.requestsInFlight) {}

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
// needs it (each HTTP request connects on its own, and is accounted on its
// own; a connection of another kind is accounted as a whole).
asio::awaitable<void> ClientConnection::ServeRedirectedTunnel(const tcp::endpoint& original) {
  const vorn_admission::Authority server{original.address().to_string(), original.port()};
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  std::string firstBytes;
  const TunnelProtocol protocol = co_await SniffTunnel(firstBytes);
  if (protocol == TunnelProtocol::kHttp) {
    framer_.EnterTunnel(server, std::move(firstBytes));
    co_await ServeRequests(framer_.Next());
    co_return;
  }
  BeginRequest();
  answered_.destination = vorn_admission::AuthorityText(server);
  switch (protocol) {
    case TunnelProtocol::kUndecided:
    case TunnelProtocol::kHttp:
      break;
    case TunnelProtocol::kTls:
      if (worker_.options.tlsTunnels == nullptr && !co_await ConnectUpstream(original)) {
        answered_.Answered(0, AnswerOutcome::kUpstreamFailed,
                           "the redirected connection's server could not be reached");
        break;
      }
      co_await ServeTlsTunnel(server, original, std::move(firstBytes));
      break;
    case TunnelProtocol::kOther:
      co_await RelayOtherProtocol(original, firstBytes);
      break;
  }
  AccountRequest();
}

// Its body opens with a local variable on purpose: GCC 12.2 lays out the
// frame of a coroutine that declares none at its top level and awaits
// inside a condition wrongly (the handle points 8 bytes past the frame,
// and its first resume crashes the process).
asio::awaitable<void> ClientConnection::RelayOtherProtocol(const tcp::endpoint& original, std::string_view firstBytes) {
  const std::string kind = "a redirected connection of neither HTTP nor TLS";
  if (!worker_.options.relaysOtherProtocols) {
    answered_.Answered(0, AnswerOutcome::kTunnelClosed, kind + ", closed");
    co_return;
  }
  if (!co_await ConnectUpstream(original)) {
    answered_.Answered(0, AnswerOutcome::kUpstreamFailed, kind + ", its server could not be reached");
    co_return;
  }
  answered_.Answered(0, AnswerOutcome::kTunnelRelayed, kind + ", relayed");
  co_await Relay(firstBytes);
}

asio::awaitable<void> ClientConnection::ServeRequests(Framing framing) {
  bool serving = true;
  while (serving) {
    framing = co_await ReadRequest(framing);
    if (framing == Framing::kNeedMore) break;  // the client left or stalled
    if (!answered_.begun) BeginRequest();      // it was there behind the last one
    if (framing == Framing::kRejected) {
      std::string explanation = framer_.RejectionReason();
      if (explanation.empty())
        explanation = RejectionExplanation(framer_.RejectionStatus(), worker_.options.maxRequestBytes);
      co_await AnswerAndClose(framer_.RejectionStatus(), explanation);
      break;
    }
    NoteFramedRequest();
    serving = co_await HandleRequest();
    AccountRequest();
    if (serving) framing = framer_.Next();
    held_.Set(framer_.Buffered());  // never more than before
    inFlight_.Set(serving && framer_.Buffered() > 0);
  }
  AccountRequest();  // the one that ended the connection, if it began
  inFlight_.Set(false);
}

void ClientConnection::BeginRequest() { answered_.Begin(clientKey_); }

void ClientConnection::NoteFramedRequest() {
  const RequestHead& head = framer_.Head();
  answered_.method = http_method_str(static_cast<http_method>(head.method));
  answered_.host = vorn_admission::AuthorityText(head.admitted.server);
  // The admitted head leads the request as it is forwarded.
  const std::string_view request = framer_.Request();
  const size_t offset = std::min(head.admitted.targetOffset, request.size());
  answered_.target =
      head.IsConnect() ? answered_.host : std::string(request.substr(offset, head.admitted.targetLength));
  answered_.destination = answered_.host;
  answered_.requestBytes = framer_.Request().size();
}

void ClientConnection::AccountRequest() {
  if (answered_.Finish("the client left before its request was answered")) worker_.judge.Account(answered_);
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
    inFlight_.Set(true);
    if (!answered_.begun) BeginRequest();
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
  if (intercepted_) co_return co_await ReadDecryptedIntoFramer(error);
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

// Inside TLS: between requests through the worker's read buffer, so that
// an idle tunnel holds no room; inside a request, whose bytes are coming,
// decrypted straight into the framer's buffer, a record at a time.
asio::awaitable<Framing> ClientConnection::ReadDecryptedIntoFramer(asio::error_code& error) {
  if (framer_.Buffered() == 0) {
    const std::string_view received = co_await ReadFromClient(error);
    co_return error ? Framing::kNeedMore : framer_.Feed(received);
  }
  const std::span<char> space = framer_.ReadSpace(kTlsRecordBytes);
  if (space.empty()) co_return Framing::kRejected;
  const size_t received = co_await client_->ReadSomeInto(asio::buffer(space.data(), space.size()), error);
  co_return error ? Framing::kNeedMore : framer_.Received(received);
}

// A connection whose client pauses between requests gives back what it
// kept for the next one: the room its framer kept for a large one, then
// the connection to the last upstream.
asio::awaitable<void> ClientConnection::AwaitReadable(asio::error_code& error) {
  using namespace asio::experimental::awaitable_operators;
  const auto pausedAt = std::chrono::steady_clock::now();
  for (;;) {
    const bool spareRoom = framer_.Buffered() == 0 && framer_.HoldsSpareRoom();
    if (!spareRoom && !keptUpstream_) break;
    asio::steady_timer pause(client_->Socket().get_executor());
    pause.expires_at(pausedAt + (spareRoom ? kSpareRoomPause : kUpstreamKeepSpan));
    asio::error_code pauseError;
    const auto first = co_await (client_->Socket().async_wait(tcp::socket::wait_read, Await(error)) ||
                                 pause.async_wait(Await(pauseError)));
    if (first.index() == 0) co_return;
    if (spareRoom)
      framer_.ReleaseSpareRoom();
    else
      DropKeptUpstream();
  }
  co_await client_->Socket().async_wait(tcp::socket::wait_read, Await(error));
}

asio::awaitable<bool> ClientConnection::HandleRequest() {
  watchdog_.Disarm();
  const RequestHead& head = framer_.Head();
  const std::optional<tcp::endpoint> upstream =
      intercepted_ ? intercepted_->endpoint : co_await ResolveUpstream(head.admitted.server);
  if (!upstream)
    co_return co_await AnswerLocally(UpstreamFailureStatus(timedOut_),
                                     "The upstream server's name could not be resolved.", head.keepAlive);
  answered_.destination = vorn_admission::AuthorityText({upstream->address().to_string(), upstream->port()});
  if (head.IsConnect()) co_return co_await Tunnel(*upstream);
  if (worker_.options.inspect) {
    const JudgeResult judged = co_await JudgeRequest(*upstream);
    co_await AwaitAuditRecord(judged.auditRecord);
    if (judged.verdict == kVerdictForbidden) {
      answered_.Answered(kStatusForbidden, AnswerOutcome::kForbidden, "forbidden by policy");
      co_return co_await Answer(ForbiddenResponse(judged.notification, head.keepAlive), head.keepAlive);
    }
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
// worker, in the order the requests completed. A small request finds the
// judging thread idle most of the time: it is then judged at once on the
// I/O thread, which costs less than the two hops between the threads, and
// still after every request that completed before it.
asio::awaitable<JudgeResult> ClientConnection::JudgeRequest(const tcp::endpoint& upstream) {
  const std::string address = upstream.address().to_string();
  const uint16_t port = upstream.port();
  const std::string_view request = framer_.Request();
  JudgingThread& judgement = worker_.judgement;
  if (judgement.away == 0 && request.size() <= kJudgedInPlaceBytes) {
    const std::unique_lock inPlace(judgement.judging, std::try_to_lock);
    if (inPlace.owns_lock()) co_return worker_.judge.Judge(worker_.index, clientKey_, address, port, request);
  }
  ++judgement.away;
  const struct Answered {
    JudgingThread& judgement;
    ~Answered() { --judgement.away; }
  } answered{judgement};
  co_return co_await asio::co_spawn(
      worker_.judgeThread,
      [&]() -> asio::awaitable<JudgeResult> {
        const std::lock_guard judging(judgement.judging);
        co_return worker_.judge.Judge(worker_.index, clientKey_, address, port, request);
      },
      asio::use_awaitable);
}

// A decided request is answered, or forwarded, once its audit record is
// stored or its wait ran out; the judging thread goes on with the worker's
// next request meanwhile. The judge's call comes from any thread: it
// cancels the wait on the worker's thread, where the wait has begun by
// then, unless the connection or the worker is gone.
asio::awaitable<void> ClientConnection::AwaitAuditRecord(uint64_t record) {
  if (record == 0) co_return;
  const auto wait = std::make_shared<asio::steady_timer>(client_->Socket().get_executor(), worker_.judge.RecordWait());
  worker_.judge.WhenRecorded(record, [gate = worker_.ioGate, weak = std::weak_ptr<asio::steady_timer>(wait)] {
    gate->Post([weak] {
      if (const auto waiting = weak.lock()) waiting->cancel();
    });
  });
  asio::error_code ended;
  co_await wait->async_wait(Await(ended));
}

// A connection kept from the last response may have been closed by the
// upstream meanwhile, which shows only once the request is sent: a request
// that may be repeated goes again on a new connection.
asio::awaitable<bool> ClientConnection::Forward(const tcp::endpoint& upstream) {
  const bool keepAlive = framer_.Head().keepAlive;
  Exchanged exchanged = co_await Exchange(upstream, IsIdempotent(framer_.Head().method));
  if (exchanged == Exchanged::kRetry) exchanged = co_await Exchange(upstream, false);
  bool goOn = exchanged == Exchanged::kAnswered;
  if (exchanged == Exchanged::kUnsent) {
    // Built before the co_await: GCC 12 destroys temporaries of a
    // conditional inside a co_await expression twice.
    const std::string explanation = upstreamFailure_.empty()
                                        ? std::string("The upstream server could not be reached.")
                                        : "The upstream server could not be used: " + upstreamFailure_ + ".";
    goOn = co_await AnswerLocally(UpstreamFailureStatus(timedOut_), explanation, keepAlive);
  }
  if (!keptUpstream_) upstream_->Close();
  co_return goOn&& keepAlive;
}

// The upstream receives the admitted request byte for byte as judged, at
// the address the judge saw, on the connection kept from the last request
// to it or a new one. The connection is kept for the next request when the
// response left it open and nothing followed the response.
asio::awaitable<ClientConnection::Exchanged> ClientConnection::Exchange(const tcp::endpoint& upstream, bool mayRepeat) {
  const bool reused = TakeKeptUpstream(upstream);
  if (!reused && !co_await ConnectUpstream(upstream)) co_return Exchanged::kUnsent;
  asio::error_code error;
  // The upstream has as long to take the request as to accept a connection.
  watchdog_.Arm(worker_.options.upstreamTimeout);
  co_await upstream_->Write(framer_.Request(), error);
  if (error) co_return reused&& mayRepeat && !timedOut_ ? Exchanged::kRetry : Exchanged::kUnsent;
  const Exchanged exchanged = co_await RelayResponse(reused && mayRepeat);
  const RequestHead& head = framer_.Head();
  const bool http11 = head.httpMajor == 1 && head.httpMinor == 1;
  if (exchanged == Exchanged::kAnswered && http11 && responseFramer_.KeepAlive() && upstream_->Socket().is_open())
    keptUpstream_ = upstream;
  co_return exchanged;
}

bool ClientConnection::TakeKeptUpstream(const tcp::endpoint& upstream) {
  if (!keptUpstream_) return false;
  const bool goesOn = *keptUpstream_ == upstream && QuietSinceItsResponse(upstream_->Socket());
  keptUpstream_.reset();
  if (!goesOn) upstream_->Close();
  return goesOn;
}

void ClientConnection::DropKeptUpstream() {
  if (!keptUpstream_) return;
  keptUpstream_.reset();
  upstream_->Close();
}

// Inside an intercepted tunnel the upstream is the tunnel's server over TLS,
// its certificate verified for the name the client asked for: a refused
// one ends here, before any of the request went out.
asio::awaitable<bool> ClientConnection::ConnectUpstream(const tcp::endpoint& upstream) {
  upstreamFailure_.clear();
  keptUpstream_.reset();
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

// Streams the response to the client as it arrives. Whether the client
// connection can go on follows the response's own framing: a response that
// runs until the upstream closes ends the client connection too. With
// `mayRepeat`, an upstream that closes before its first byte is left to a
// retry (kRetry) instead of answered.
asio::awaitable<ClientConnection::Exchanged> ClientConnection::RelayResponse(bool mayRepeat) {
  std::vector<char> buffer(kRelayBufferBytes);
  responseFramer_.Begin(framer_.Head().method == HTTP_HEAD);
  bool relayed = false;
  bool heard = false;
  while (!responseFramer_.Complete()) {
    asio::error_code error;
    watchdog_.Arm(worker_.options.upstreamTimeout);
    const size_t received = co_await upstream_->ReadSome(asio::buffer(buffer), error);
    if (mayRepeat && !heard &&
        (error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::ssl::error::stream_truncated))
      co_return Exchanged::kRetry;
    heard = true;
    size_t belonging = 0;
    // A TLS server may close without close_notify: its response's framing
    // then says whether anything is missing.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
      responseFramer_.FeedClose();
    else if (!error)
      belonging = responseFramer_.Feed(std::string_view(buffer.data(), received));
    if ((error && error != asio::error::eof && error != asio::ssl::error::stream_truncated) ||
        responseFramer_.Failed()) {
      if (relayed) {
        // The client has part of a response: only closing tells it.
        answered_.Answered(responseFramer_.StatusCode(), AnswerOutcome::kUpstreamFailed,
                           "the upstream server's response broke off");
        co_return Exchanged::kEnded;
      }
      const bool answered =
          co_await AnswerLocally(UpstreamFailureStatus(timedOut_), "The upstream server sent no valid response.", true);
      upstream_->Close();
      co_return answered ? Exchanged::kAnswered : Exchanged::kEnded;
    }
    // An upstream that sent more than its response is not asked again.
    if (belonging < received) upstream_->Close();
    if (belonging == 0) continue;
    watchdog_.Arm(worker_.options.clientIdleTimeout);
    co_await WriteToClient(std::string_view(buffer.data(), belonging), error);
    if (error) co_return Exchanged::kEnded;
    if (!relayed) answered_.Answered(static_cast<int>(responseFramer_.StatusCode()), AnswerOutcome::kForwarded, "");
    relayed = true;
  }
  // After 101 the upstream speaks another protocol, which this proxy does
  // not relay outside CONNECT.
  co_return responseFramer_.KeepAlive() && responseFramer_.StatusCode() != kStatusSwitchingProtocols
      ? Exchanged::kAnswered
      : Exchanged::kEnded;
}

// The tunnel's server is connected before the client is told the tunnel
// is open, so that an unreachable one is answered 502. What the tunnel
// carries decides the rest: plain HTTP goes on as proxied requests to that
// server, judged one by one; TLS to a TLS port is relayed (or intercepted);
// anything else is closed.
asio::awaitable<bool> ClientConnection::Tunnel(const tcp::endpoint& upstream) {
  const vorn_admission::Authority server = framer_.Head().admitted.server;
  if (!co_await ConnectUpstream(upstream)) {
    co_await AnswerLocally(UpstreamFailureStatus(timedOut_), "The tunnel's server could not be reached.", false);
    co_return false;
  }
  asio::error_code error;
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  co_await WriteToClient(kTunnelEstablishedResponse, error);
  if (error) co_return false;
  std::string firstBytes = framer_.TakeRemainder();
  const TunnelProtocol protocol = co_await SniffTunnel(firstBytes);
  if (protocol == TunnelProtocol::kHttp) {
    answered_.Answered(kStatusTunnelEstablished, AnswerOutcome::kTunnelInspected,
                       "plain HTTP, judged request by request");
    upstream_->Close();
    framer_.EnterTunnel(server, std::move(firstBytes));
    co_return true;
  }
  const std::vector<uint16_t>& tlsPorts = worker_.options.connectPorts;
  const bool tlsPort = std::find(tlsPorts.begin(), tlsPorts.end(), upstream.port()) != tlsPorts.end();
  if (protocol == TunnelProtocol::kTls && tlsPort) {
    co_await ServeTlsTunnel(server, upstream, std::move(firstBytes));
    co_return false;
  }
  answered_.Answered(kStatusTunnelEstablished, AnswerOutcome::kTunnelClosed,
                     protocol == TunnelProtocol::kUndecided ? "the client sent nothing the tunnel could be told by"
                     : protocol == TunnelProtocol::kTls     ? "TLS to a port that is not one of connect_ports"
                                                            : "the tunnel carried neither HTTP nor TLS");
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
  std::string notInspected = "TLS interception is off";
  if (worker_.options.tlsTunnels != nullptr) {
    // The handler reaches the server on connections of its own: an idle
    // one held open meanwhile would stall servers that handshake as they
    // accept. A tunnel it leaves to the relay is connected anew.
    if (upstream_) upstream_->Close();
    // Guards the handler's reads from the client; once the handler moved
    // the socket on, an expiry here touches nothing.
    watchdog_.Arm(worker_.options.clientIdleTimeout);
    TlsTunnel tunnel{client_->Socket(), std::move(firstBytes), server, upstream, worker_, clientKey_, {}};
    if (co_await worker_.options.tlsTunnels->Serve(tunnel)) {
      if (tunnel.refusal.empty())
        answered_.Answered(kStatusTunnelEstablished, AnswerOutcome::kTunnelInspected, "TLS intercepted");
      else
        answered_.Answered(kStatusTunnelEstablished, AnswerOutcome::kTlsRefused, std::move(tunnel.refusal));
      co_return;
    }
    firstBytes = std::move(tunnel.firstBytes);
    notInspected = "the server name is on the pass-through list";
    if (!co_await ConnectUpstream(upstream)) {
      answered_.Answered(kStatusTunnelEstablished, AnswerOutcome::kUpstreamFailed,
                         "the tunnel's server could not be reached again to relay it");
      co_return;
    }
  }
  answered_.Answered(kStatusTunnelEstablished, AnswerOutcome::kTunnelRelayed, std::move(notInspected));
  co_await Relay(firstBytes);
}

asio::awaitable<void> ClientConnection::ServeInterceptedTunnel(TlsTunnel& tunnel, ProbedTunnel probed,
                                                               vorn_tls::TlsInterception& interception) {
  auto connection =
      std::make_shared<ClientConnection>(std::move(tunnel.client), tunnel.worker, tunnel.clientKey, nullptr);
  connection->interception_ = &interception;
  connection->WatchIdle(connection);
  tunnel.refusal = co_await connection->InterceptTunnel(tunnel.server, tunnel.upstream, std::move(probed));
  connection->Close();
}

// The client's TLS session replays the hello the probe read; every request
// inside it is framed in tunnel mode and goes to the tunnel's server.
asio::awaitable<std::string> ClientConnection::InterceptTunnel(const vorn_admission::Authority& server,
                                                               const tcp::endpoint& upstream, ProbedTunnel probed) {
  SSL* const ssl = SSL_new(probed.leaf->context.get());
  if (ssl == nullptr) co_return "no TLS session could be set up for the client";
  auto tls = std::make_unique<ClientTlsStream>(
      vorn_tls::ReplayingStream<tcp::socket>(std::move(client_->Socket()), std::move(probed.received)), ssl);
  ClientTlsStream& session = *tls;
  client_ = std::move(tls);
  asio::error_code error;
  watchdog_.Arm(worker_.options.clientIdleTimeout);
  co_await session.Handshake(asio::ssl::stream_base::server, error);
  if (error) co_return "the client's TLS handshake failed (" + error.message() + ")";
  intercepted_ = InterceptedServer{vorn_admission::Authority{probed.serverName, server.port}, upstream};
  framer_.EnterTunnel(intercepted_->server, "", vorn_admission::kHttpsPort);
  co_await ServeRequests();
  co_return "";
}

asio::awaitable<void> ClientConnection::Relay(std::string_view firstBytes) {
  using namespace asio::experimental::awaitable_operators;
  asio::error_code error;
  co_await upstream_->Write(firstBytes, error);
  if (error) co_return;
  watchdog_.Arm(worker_.options.tunnelIdleTimeout);
  co_await (RelayOneWay(client_->Socket(), upstream_->Socket(), answered_.requestBytes) &&
            RelayOneWay(upstream_->Socket(), client_->Socket(), answered_.responseBytes));
}

// A quiet tunnel holds no buffer: one exists from the bytes' arrival until
// they are written on.
asio::awaitable<void> ClientConnection::RelayOneWay(tcp::socket& from, tcp::socket& to, uint64_t& relayed) {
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
    if (!error) relayed += received;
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

asio::awaitable<bool> ClientConnection::AnswerLocally(int status, std::string reason, bool keepAlive) {
  const std::string response = LocalResponse(status, reason, keepAlive);
  answered_.Answered(status, OutcomeOfLocalStatus(status), std::move(reason));
  co_return co_await Answer(response, keepAlive);
}

asio::awaitable<void> ClientConnection::AnswerAndClose(int status, std::string_view explanation) {
  answered_.Answered(status, OutcomeOfLocalStatus(status), std::string(explanation));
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
  if (!error) answered_.responseBytes += bytes.size();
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
