#include "host/icap/icap_connection.h"

#include <array>
#include <cstdio>

#include "host/admission/framing_rules.h"
#include "host/admission/request_target.h"
#include "host/proxy/byte_stream.h"
#include "host/proxy/local_responses.h"

namespace vorn_icap {
namespace {

using vorn_proxy::AnswerOutcome;
using vorn_proxy::Await;
using vorn_proxy::ReadWhenReadable;

constexpr int kIcapRequestTimeout = 408;
constexpr int kStatusBadGateway = 502;
constexpr int kStatusOk = 200;
constexpr int kIcapMethodNotAllowed = 405;
constexpr int kIcapVersionNotSupported = 505;
constexpr int kStatusForbidden = 403;
// How long a connection whose transaction was refused is drained before it
// is closed: closing with unread bytes makes the kernel reset the
// connection, which can destroy the refusal before the client reads it.
constexpr std::chrono::milliseconds kLingerSpan{2000};

// What the client's error page says about a refused request.
std::string RefusalExplanation(const vorn_admission::Refusal& refusal, size_t maxRequestBytes) {
  if (refusal.status == vorn_admission::kStatusPayloadTooLarge)
    return "The request is larger than the " + std::to_string(maxRequestBytes) +
           " bytes this gateway inspects; it was not forwarded.";
  if (!refusal.reason.empty()) return refusal.reason + " It was not forwarded.";
  return "The request's framing is malformed or ambiguous; it was not forwarded.";
}

// Why the service answered an ICAP error itself.
std::string IcapErrorReason(int status) {
  switch (status) {
    case kIcapRequestTimeout:
      return "the ICAP transaction stalled";
    case kIcapMethodNotAllowed:
      return "an ICAP method this service does not offer";
    case kIcapVersionNotSupported:
      return "an ICAP version other than ICAP/1.0";
    case vorn_admission::kStatusPayloadTooLarge:
      return "the body is larger than the service accepts";
    case vorn_admission::kStatusServiceUnavailable:
      return "no room for the body: the bytes held by all connections are at their limit";
    default:
      return "a malformed or oversized ICAP head, Encapsulated field, chunk or encapsulated header section";
  }
}

// Whether an answer read up to the owner's close is whole: one that carries
// a body ends with the last chunk.
bool CompleteAnswer(std::string_view answer) {
  const size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return false;
  const std::string_view head = answer.substr(0, headEnd);
  const bool carriesBody =
      head.find("res-body=") != std::string_view::npos || head.find("req-body=") != std::string_view::npos;
  return !carriesBody || answer.ends_with("0\r\n\r\n");
}

}  // namespace

void IcapConnection::Serve(tcp::socket socket, vorn_proxy::ProxyWorker& worker, IcapService& service,
                           std::string peerKey, std::unique_ptr<vorn_proxy::ConnectionSlot> slot) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.non_blocking(true, ignored);  // reads follow a wait for readable bytes
  auto connection =
      std::make_shared<IcapConnection>(std::move(socket), worker, service, std::move(peerKey), std::move(slot));
  asio::co_spawn(
      worker.io, [connection] { return connection->watchdog_.Watch([raw = connection.get()] { raw->OnIdle(); }); },
      asio::detached);
  asio::co_spawn(
      worker.io, [connection] { return connection->Run(); }, asio::detached);
}

IcapConnection::IcapConnection(tcp::socket socket, vorn_proxy::ProxyWorker& worker, IcapService& service,
                               std::string peerKey, std::unique_ptr<vorn_proxy::ConnectionSlot> slot)
    : worker_(worker),
      service_(service),
      socket_(std::move(socket)),
      resolver_(worker.io),
      fleetPeer_(worker.io),
      watchdog_(worker.io.get_executor()),
      peerKey_(std::move(peerKey)),
      framer_(service.Options().serving.maxRequestBytes),
      slot_(std::move(slot)),
      held_(worker.budget),
      inFlight_(worker.requestsInFlight) {}

asio::awaitable<void> IcapConnection::Run() {
  IcapStep step = IcapStep::kNeedMore;
  bool serving = true;
  while (serving) {
    step = co_await Read(step);
    if (step == IcapStep::kNeedMore) break;  // the client left or stalled
    if (!answered_.begun) BeginTransaction();
    if (step == IcapStep::kRejected) {
      co_await AnswerAndClose(framer_.RejectionStatus());
      break;
    }
    if (framer_.Head().method == IcapMethod::kOptions) {
      const IcapOptions& options = service_.Options();
      const std::string response = OptionsResponse(
          {service_.ServiceTag(), options.previewBytes, options.serving.maxConnections, options.optionsTtlSeconds});
      answered_.method = "OPTIONS";
      answered_.Answered(kStatusOk, AnswerOutcome::kServiceOptions, "");
      serving = co_await Write(response);
    } else if (step == IcapStep::kPreviewEnd) {
      // Every body is judged whole, so the rest is always asked for.
      if (!co_await Write(kContinueResponse)) break;
      step = framer_.ContinueAfterPreview();
      continue;
    } else {
      serving = co_await Decide();
    }
    AccountTransaction();
    // A client that said "Connection: close" sends nothing after it.
    serving = serving && !framer_.Head().closeAsked;
    if (serving) step = framer_.Next();
    held_.Set(framer_.HeldBytes());  // never more than before
    inFlight_.Set(serving && framer_.InsideTransaction());
  }
  AccountTransaction();  // the one that ended the connection, if it began
  Close();
}

void IcapConnection::BeginTransaction() { answered_.Begin(peerKey_); }

// The HTTP client's request line as the ICAP client sent it (the target in
// absolute form), refused or not.
void IcapConnection::NoteRequestLine() {
  answered_.client = ClientKey();
  const std::string_view header = framer_.EncapsulatedHeader();
  const std::string_view line = header.substr(0, header.find("\r\n"));
  const size_t space = line.find(' ');
  answered_.method = std::string(line.substr(0, space));
  if (space != std::string_view::npos)
    answered_.target = std::string(line.substr(space + 1, line.rfind(' ') - space - 1));
}

void IcapConnection::NoteRequest(const RequestToJudge& request) {
  answered_.host = vorn_admission::AuthorityText(request.server);
  answered_.destination = answered_.host;
  answered_.requestBytes = request.request.size();
}

void IcapConnection::AccountTransaction() {
  if (answered_.Finish("the ICAP client left before its transaction was answered")) worker_.judge.Account(answered_);
}

// Reads until the framer has a transaction (which may already be there,
// sent behind the previous one), the end of its preview, or a refusal.
asio::awaitable<IcapStep> IcapConnection::Read(IcapStep step) {
  while (step == IcapStep::kNeedMore) {
    const IcapOptions& options = service_.Options();
    watchdog_.Arm(framer_.InsideTransaction() ? options.serving.clientIdleTimeout : options.idleConnectionTimeout);
    asio::error_code error;
    // The worker's buffer: the bytes go into the framer before the thread
    // serves another connection.
    const size_t received = co_await ReadWhenReadable(socket_, asio::buffer(worker_.readBuffer), error);
    if (error) {
      if (timedOut_ && framer_.InsideTransaction()) co_await AnswerAndClose(kIcapRequestTimeout);
      co_return IcapStep::kNeedMore;
    }
    inFlight_.Set(true);
    step = framer_.Feed(std::string_view(worker_.readBuffer.data(), received));
    // Bodies are held whole until judged; all connections together hold no
    // more than the budget, and the transaction that would go beyond it is
    // refused.
    if (!held_.Set(framer_.HeldBytes())) {
      framer_.Drop();
      held_.Set(0);
      co_await AnswerAndClose(vorn_admission::kStatusServiceUnavailable);
      co_return IcapStep::kNeedMore;
    }
  }
  watchdog_.Disarm();
  co_return step;
}

// The answer names the policy it was judged by: the tag is taken before
// the judgement.
asio::awaitable<bool> IcapConnection::Decide() {
  if (const std::optional<std::string> forwarded = co_await ForwardedAnswer()) {
    NoteForwardedAnswer(*forwarded);
    co_return co_await Write(*forwarded);
  }
  const std::string istag = service_.ServiceTag();
  const IcapAnswer answer = co_await Decision(istag);
  co_return co_await Write(answer);
}

// A node that does not answer is marked down, and the client's next node
// by the same hash is asked, this one last; a transaction forwarded to this
// node is judged here.
asio::awaitable<std::optional<std::string>> IcapConnection::ForwardedAnswer() {
  FleetRouter* fleet = service_.Fleet();
  if (fleet == nullptr || framer_.Head().Field(kForwardedField)) co_return std::nullopt;
  const std::string client = ClientKey();
  while (const std::optional<FleetNode> owner = fleet->OwnerElsewhere(client)) {
    if (std::optional<std::string> answer = co_await Forward(*owner)) co_return answer;
    fleet->MarkDown(owner->name);
  }
  co_return std::nullopt;
}

// The transaction again, whole (no preview), with the client's address and
// this node's name, on a connection of its own that the owner closes after
// its answer; the answer is passed on as the owner wrote it.
asio::awaitable<std::optional<std::string>> IcapConnection::Forward(const FleetNode& owner) {
  const IcapHead& head = framer_.Head();
  const std::string& header = framer_.EncapsulatedHeader();
  const std::string authority = vorn_admission::AuthorityText({owner.address, owner.port});
  std::string request = "REQMOD icap://" + authority + "/reqmod ICAP/1.0\r\nHost: " + authority + "\r\n" +
                        service_.Options().clientIpHeader + ": " + ClientKey() + "\r\n" + kForwardedField + ": " +
                        service_.Fleet()->SelfName() + "\r\n" + (head.allow204 ? "Allow: 204\r\n" : "") +
                        "Connection: close\r\nEncapsulated: req-hdr=0, " + (head.hasBody ? "req-body=" : "null-body=") +
                        std::to_string(header.size()) + "\r\n\r\n" + header;
  if (head.hasBody) {
    const std::string& body = framer_.Body();
    char size[20];
    std::snprintf(size, sizeof size, "%zx", body.size());
    if (!body.empty()) request.append(size).append("\r\n").append(body).append("\r\n");
    request.append("0\r\n\r\n");
  }
  const vorn_proxy::ProxyOptions& serving = service_.Options().serving;
  // The owner's answer ends where it closes the connection; an echo
  // carries the request back, so the answer is bounded a little above it.
  const size_t limit = serving.maxRequestBytes + kMaxEncapsulatedHeaderBytes + kMaxIcapHeadBytes;
  asio::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address(owner.address, error), owner.port);
  std::string answer;
  if (!error) {
    watchdog_.Arm(serving.upstreamTimeout);
    co_await fleetPeer_.async_connect(endpoint, Await(error));
    if (!error) co_await asio::async_write(fleetPeer_, asio::buffer(request), Await(error));
    while (!error && answer.size() <= limit) {
      const size_t received = co_await fleetPeer_.async_read_some(asio::buffer(worker_.readBuffer), Await(error));
      answer.append(worker_.readBuffer.data(), received);
    }
    watchdog_.Disarm();
  }
  asio::error_code ignored;
  fleetPeer_.close(ignored);
  timedOut_ = false;  // a stalled owner is not this client's stall
  // A complete answer of the owner's judgement: anything else (refused,
  // cut short, an error status) is judged here instead.
  if (error != asio::error::eof || answer.size() > limit || !answer.starts_with("ICAP/1.0 2") ||
      !CompleteAnswer(answer))
    co_return std::nullopt;
  co_return answer;
}

// The owner's answer as this node passes it on: its ICAP status, or the
// policy page's 403 when it encapsulates one.
void IcapConnection::NoteForwardedAnswer(std::string_view answer) {
  NoteRequestLine();
  const std::string why = "judged by the fleet's node for this client";
  const size_t headEnd = answer.find("\r\n\r\n");
  if (answer.substr(headEnd + 4).starts_with("HTTP/1.1 403")) {
    answered_.Answered(kStatusForbidden, AnswerOutcome::kForbidden, why);
    return;
  }
  const int status = answer.starts_with("ICAP/1.0 204") ? 204 : kStatusOk;
  answered_.Answered(status, AnswerOutcome::kForwarded, why);
}

// Answers are built before they are awaited: GCC 12 destroys temporaries
// of a co_await expression twice.
asio::awaitable<IcapAnswer> IcapConnection::Decision(const std::string& istag) {
  const vorn_proxy::ProxyOptions& serving = service_.Options().serving;
  RequestToJudge request;
  const vorn_admission::Refusal refusal =
      AdmitEncapsulatedRequest(framer_.EncapsulatedHeader(), framer_.Body(), framer_.Head().hasBody, serving.admission,
                               serving.maxRequestBytes, serving.maxHeaderBytes, request);
  NoteRequestLine();
  if (refusal.Refused()) {
    const std::string explanation = RefusalExplanation(refusal, serving.maxRequestBytes);
    answered_.Answered(refusal.status, vorn_proxy::OutcomeOfLocalStatus(refusal.status), explanation);
    co_return HttpResponseAnswer(istag, vorn_proxy::LocalResponse(refusal.status, explanation, false));
  }
  NoteRequest(request);
  // The requests inside a CONNECT tunnel come one by one once the ICAP
  // client intercepts its TLS; the tunnel itself carries nothing to judge.
  if (request.connect || !serving.inspect) co_return Allowed(istag);

  const std::optional<std::string> address = co_await DestinationAddress(request.server.host);
  if (!address) {
    const std::string explanation = "The destination's name could not be resolved.";
    answered_.Answered(kStatusBadGateway, AnswerOutcome::kUpstreamFailed, explanation);
    co_return HttpResponseAnswer(istag, vorn_proxy::LocalResponse(kStatusBadGateway, explanation, false));
  }
  answered_.destination = vorn_admission::AuthorityText({*address, request.server.port});
  const vorn_proxy::JudgeResult judged = co_await Judge(request, *address);
  if (judged.verdict == kVerdictForbidden) {
    answered_.Answered(kStatusForbidden, AnswerOutcome::kForbidden, "forbidden by policy");
    co_return HttpResponseAnswer(istag, vorn_proxy::ForbiddenResponse(judged.notification, true));
  }
  co_return Allowed(istag);
}

// IP literals are taken as they are; a name is resolved once in a while,
// an IPv4 address preferred (the module matches address patterns against
// dotted IPv4 text).
asio::awaitable<std::optional<std::string>> IcapConnection::DestinationAddress(const std::string& host) {
  asio::error_code error;
  const asio::ip::address literal = asio::ip::make_address(host, error);
  if (!error) co_return literal.to_string();
  if (std::optional<std::string> known = service_.Destinations().Find(host)) co_return known;
  watchdog_.Arm(service_.Options().serving.upstreamTimeout);
  const tcp::resolver::results_type results = co_await resolver_.async_resolve(host, "", Await(error));
  watchdog_.Disarm();
  if (error || results.empty()) co_return std::nullopt;
  asio::ip::address chosen = results.begin()->endpoint().address();
  for (const auto& entry : results)
    if (entry.endpoint().address().is_v4()) {
      chosen = entry.endpoint().address();
      break;
    }
  service_.Destinations().Remember(host, chosen.to_string());
  co_return chosen.to_string();
}

// The judge runs on the judging thread of the worker the HTTP client's
// address picks, whichever worker serves this connection: one judgement at
// a time per worker, so each analyser sees its clients' requests in order.
asio::awaitable<vorn_proxy::JudgeResult> IcapConnection::Judge(const RequestToJudge& request,
                                                               const std::string& address) {
  const std::string clientKey = ClientKey();
  vorn_proxy::ProxyWorker& judging = service_.WorkerFor(clientKey);
  co_return co_await asio::co_spawn(
      judging.judgeThread,
      [&]() -> asio::awaitable<vorn_proxy::JudgeResult> {
        co_return judging.judge.Judge(judging.index, clientKey, address, request.server.port, request.request);
      },
      asio::use_awaitable);
}

// 204 only where the client offered it for this transaction; otherwise it
// awaits the request back.
IcapAnswer IcapConnection::Allowed(const std::string& istag) {
  answered_.Answered(framer_.Head().allow204 ? 204 : kStatusOk, AnswerOutcome::kForwarded, "");
  if (framer_.Head().allow204) return UnchangedResponse(istag);
  return EchoResponse(istag, framer_.EncapsulatedHeader(), framer_.Body(), framer_.Head().hasBody);
}

std::string IcapConnection::ClientKey() const {
  const std::optional<std::string_view> client = framer_.Head().Field(service_.Options().clientIpHeader);
  if (!client || client->empty()) return peerKey_;
  return std::string(*client);
}

asio::awaitable<bool> IcapConnection::Write(const IcapAnswer& answer) {
  const std::array<asio::const_buffer, 3> parts = {asio::buffer(answer.front), asio::buffer(answer.body),
                                                   asio::buffer(answer.back)};
  watchdog_.Arm(service_.Options().serving.clientIdleTimeout);
  asio::error_code error;
  const size_t written = co_await asio::async_write(socket_, parts, Await(error));
  answered_.responseBytes += written;
  watchdog_.Disarm();
  co_return !error;
}

asio::awaitable<bool> IcapConnection::Write(std::string_view bytes) {
  const IcapAnswer answer{std::string(bytes), {}, {}};
  co_return co_await Write(answer);
}

asio::awaitable<void> IcapConnection::AnswerAndClose(int status) {
  if (!answered_.begun) BeginTransaction();
  answered_.Answered(status, vorn_proxy::OutcomeOfLocalStatus(status), IcapErrorReason(status));
  timedOut_ = false;
  const IcapAnswer answer = ErrorResponse(service_.ServiceTag(), status);
  if (!co_await Write(answer)) co_return;
  watchdog_.Arm(std::min(kLingerSpan, service_.Options().serving.clientIdleTimeout));
  asio::error_code error;
  socket_.shutdown(tcp::socket::shutdown_send, error);
  while (!error) co_await ReadWhenReadable(socket_, asio::buffer(worker_.readBuffer), error);
}

void IcapConnection::OnIdle() {
  timedOut_ = true;
  asio::error_code ignored;
  socket_.cancel(ignored);
  fleetPeer_.cancel(ignored);
  resolver_.cancel();
}

void IcapConnection::Close() {
  inFlight_.Set(false);
  watchdog_.Stop();
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace vorn_icap
