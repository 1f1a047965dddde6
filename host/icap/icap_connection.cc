#include "host/icap/icap_connection.h"

#include <array>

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
  const std::string istag = service_.ServiceTag();
  const IcapAnswer answer = co_await Decision(istag);
  co_return co_await Write(answer);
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
  resolver_.cancel();
}

void IcapConnection::Close() {
  inFlight_.Set(false);
  watchdog_.Stop();
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace vorn_icap
