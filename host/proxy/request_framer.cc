#include "host/proxy/request_framer.h"

#include <new>

#include "host/admission/canonical_body.h"

namespace vorn_proxy {
namespace {

using namespace vorn_admission;

// A callback's answer that stops http-parser with a callback error.
constexpr int kStopParsing = -1;
// An idle framer keeps at most this much room.
constexpr size_t kIdleBufferBytes = 16 * 1024;

}  // namespace

RequestFramer::RequestFramer(size_t maxRequestBytes, size_t maxHeaderBytes, AdmissionRules rules)
    : maxRequestBytes_(maxRequestBytes),
      maxHeaderBytes_(std::min(maxHeaderBytes, kMaxHeaderBytesCeiling)),
      rules_(std::move(rules)) {
  http_parser_settings_init(&settings_);
  settings_.on_url = &RequestFramer::OnUrl;
  settings_.on_headers_complete = &RequestFramer::OnHeadersComplete;
  settings_.on_body = &RequestFramer::OnBody;
  settings_.on_message_complete = &RequestFramer::OnMessageComplete;
  BeginRequest();
}

void RequestFramer::BeginRequest() {
  phase_ = Phase::kHeaderSection;
  requestStart_ = lineStart_ = scanned_ = headerEnd_ = parsed_ = requestEnd_ = chunkDataEnd_ = 0;
  sawChunkData_ = false;
  chunks_.clear();
  rejection_ = Refusal();
  head_ = RequestHead();
  http_parser_init(&parser_, HTTP_REQUEST);
  parser_.data = this;
}

// Memory can run out while a request grows; that request is then refused
// with 503 and what it held is freed, and the connection ends.
Framing RequestFramer::Feed(std::string_view received) {
  if (phase_ == Phase::kRejected) return Framing::kRejected;
  try {
    MakeRoom(received.size());
    received_.append(received);
    return Advance();
  } catch (const std::bad_alloc&) {
    return Reject(kStatusServiceUnavailable);
  }
}

Framing RequestFramer::Next() {
  try {
    if (phase_ != Phase::kComplete) return Advance();
    received_.erase(0, requestEnd_);
    BeginRequest();
    return Advance();
  } catch (const std::bad_alloc&) {
    return Reject(kStatusServiceUnavailable);
  }
}

// The buffer grows with what arrives. Once half of an announced body is in,
// room for the whole request is made at once: that saves the copies of the
// last doublings and holds no more than twice what arrived, as doubling does.
void RequestFramer::MakeRoom(size_t incoming) {
  if (phase_ != Phase::kBody || head_.admitted.body != BodyFraming::kContentLength) return;
  const size_t whole = headerEnd_ + static_cast<size_t>(head_.admitted.contentLength);
  const size_t arrived = received_.size() + incoming;
  if (arrived * 2 >= whole && received_.capacity() < whole) received_.reserve(whole);
}

bool RequestFramer::HoldsSpareRoom() const { return received_.capacity() > kIdleBufferBytes; }

void RequestFramer::ReleaseSpareRoom() { received_.shrink_to_fit(); }

void RequestFramer::Drop() { Reject(kStatusServiceUnavailable); }

std::string RequestFramer::TakeRemainder() {
  std::string remainder = received_.substr(requestEnd_);
  received_.clear();
  BeginRequest();
  return remainder;
}

void RequestFramer::EnterTunnel(const Authority& server, std::string received, uint16_t hostDefaultPort) {
  rules_.tunnel = server;
  rules_.hostDefaultPort = hostDefaultPort;
  received_ = std::move(received);
  BeginRequest();
}

bool RequestFramer::AwaitsContinue() const {
  const bool http11 = head_.httpMajor > 1 || (head_.httpMajor == 1 && head_.httpMinor >= 1);
  return phase_ == Phase::kBody && head_.admitted.expectsContinue && http11;
}

Framing RequestFramer::Advance() {
  switch (phase_) {
    case Phase::kHeaderSection:
      return ScanHeaderSection();
    case Phase::kBody:
      return ParseReceived();
    case Phase::kComplete:
      return Framing::kComplete;
    case Phase::kRejected:
      return Framing::kRejected;
  }
  return Framing::kRejected;
}

// Every line must end in CRLF before any of it reaches http-parser, which
// would take a bare LF as a line end.
Framing RequestFramer::ScanHeaderSection() {
  while (scanned_ < received_.size()) {
    const size_t lf = received_.find('\n', scanned_);
    if (lf == std::string::npos) {
      scanned_ = received_.size();
      break;
    }
    if (lf == lineStart_ || received_[lf - 1] != '\r') return Reject(kStatusBadRequest);
    if (lf + 1 - requestStart_ > maxHeaderBytes_) return Reject(kStatusHeaderTooLarge);
    const bool blankLine = lf - 1 == lineStart_;
    lineStart_ = scanned_ = lf + 1;
    if (!blankLine) continue;
    if (lf - 1 == requestStart_) {
      requestStart_ = lineStart_;  // a blank line before the request line is ignored
      continue;
    }
    headerEnd_ = lf + 1;
    return StartParsing();
  }
  if (received_.size() - requestStart_ > maxHeaderBytes_) return Reject(kStatusHeaderTooLarge);
  return Framing::kNeedMore;
}

Framing RequestFramer::StartParsing() {
  received_.erase(0, requestStart_);
  headerEnd_ -= requestStart_;
  requestStart_ = lineStart_ = scanned_ = 0;
  AdmittedRequest& admitted = head_.admitted;
  Refusal refusal = AdmitHeaderSection(std::string_view(received_).substr(0, headerEnd_), rules_, admitted);
  if (refusal.Refused()) return Reject(refusal.status, std::move(refusal.reason));
  if (!admitted.connect) {
    // Written fields can be longer than the client's ("a:b" becomes "a: b").
    if (admitted.head.size() > maxHeaderBytes_) return Reject(kStatusHeaderTooLarge);
    received_.replace(0, headerEnd_, admitted.head);
    headerEnd_ = admitted.head.size();
    std::string().swap(admitted.head);
  }
  // An announced body beyond the limit is refused before it is sent. The
  // buffer grows with what arrives: an announced size reserves nothing.
  if (headerEnd_ > maxRequestBytes_) return Reject(kStatusPayloadTooLarge);
  if (admitted.body == BodyFraming::kContentLength && admitted.contentLength > maxRequestBytes_ - headerEnd_)
    return Reject(kStatusPayloadTooLarge);
  chunkDataEnd_ = headerEnd_;
  phase_ = Phase::kBody;
  return ParseReceived();
}

Framing RequestFramer::ParseReceived() {
  parsed_ += http_parser_execute(&parser_, &settings_, received_.data() + parsed_, received_.size() - parsed_);
  const http_errno error = HTTP_PARSER_ERRNO(&parser_);
  if (error == HPE_PAUSED) return Complete();
  if (error != HPE_OK) return Reject(rejection_.Refused() ? rejection_.status : kStatusBadRequest);
  if (parsed_ > maxRequestBytes_) return Reject(kStatusPayloadTooLarge);
  return Framing::kNeedMore;
}

Framing RequestFramer::Complete() {
  requestEnd_ = parsed_;
  if (requestEnd_ > maxRequestBytes_) return Reject(kStatusPayloadTooLarge);
  head_.keepAlive = head_.admitted.keepAlive;
  if (head_.admitted.body == BodyFraming::kChunked && !head_.IsConnect() && !ReserialiseChunkedBody())
    return Reject(kStatusBadRequest);
  phase_ = Phase::kComplete;
  return Framing::kComplete;
}

// The admitted head, each chunk's data under its plain size, the last chunk
// and the trailer fields that may follow a body; the bytes received after
// the request stay behind it.
bool RequestFramer::ReserialiseChunkedBody() {
  const std::string_view received(received_);
  const std::string_view lastGap = received.substr(chunkDataEnd_, requestEnd_ - chunkDataEnd_);
  if (!IsStrictChunkGap(lastGap, sawChunkData_, true)) return false;
  const size_t sizeLineStart = sawChunkData_ ? 2 : 0;  // after the CRLF ending the last data
  const size_t trailerStart = lastGap.find("\r\n", sizeLineStart) + 2;
  std::vector<HeaderField> trailers;
  if (!ParseTrailerSection(lastGap.substr(trailerStart), trailers)) return false;
  std::string canonical;
  canonical.reserve(received_.size());
  canonical.append(received.substr(0, headerEnd_));
  for (const auto& [offset, length] : chunks_) AppendChunk(canonical, received.substr(offset, length));
  AppendLastChunk(canonical, trailers);
  const size_t canonicalEnd = canonical.size();
  canonical.append(received.substr(requestEnd_));
  received_.swap(canonical);
  requestEnd_ = canonicalEnd;
  return true;
}

Framing RequestFramer::Reject(int status, std::string reason) {
  phase_ = Phase::kRejected;
  rejection_ = Refusal{status, std::move(reason)};
  requestEnd_ = 0;
  std::string().swap(received_);
  std::vector<std::pair<size_t, size_t>>().swap(chunks_);
  return Framing::kRejected;
}

int RequestFramer::OnUrl(http_parser* parser, const char* at, size_t length) {
  RequestFramer& self = Of(parser);
  AdmittedRequest& admitted = self.head_.admitted;
  if (!admitted.connect) return 0;  // the admitted head's target is known already
  const size_t offset = static_cast<size_t>(at - self.received_.data());
  if (admitted.targetLength == 0) admitted.targetOffset = offset;
  admitted.targetLength = offset + length - admitted.targetOffset;
  return 0;
}

int RequestFramer::OnHeadersComplete(http_parser* parser) {
  RequestFramer& self = Of(parser);
  self.head_.method = parser->method;
  self.head_.httpMajor = parser->http_major;
  self.head_.httpMinor = parser->http_minor;
  return 0;
}

// http-parser passes over the bytes between chunk data without looking at
// them closely; each such gap is checked when the next data begins.
int RequestFramer::OnBody(http_parser* parser, const char* at, size_t length) {
  RequestFramer& self = Of(parser);
  if (self.head_.admitted.body != BodyFraming::kChunked) return 0;
  const size_t start = static_cast<size_t>(at - self.received_.data());
  if (start != self.chunkDataEnd_) {
    const std::string_view gap =
        std::string_view(self.received_).substr(self.chunkDataEnd_, start - self.chunkDataEnd_);
    if (!IsStrictChunkGap(gap, self.sawChunkData_, false)) {
      self.rejection_.status = kStatusBadRequest;
      return kStopParsing;
    }
    self.sawChunkData_ = true;
    try {
      self.chunks_.emplace_back(start, 0);
    } catch (const std::bad_alloc&) {
      self.rejection_.status = kStatusServiceUnavailable;
      return kStopParsing;
    }
  }
  self.chunks_.back().second += length;
  self.chunkDataEnd_ = start + length;
  return 0;
}

// Pausing makes http_parser_execute return right after the request's last
// byte, so whatever follows stays for the next request.
int RequestFramer::OnMessageComplete(http_parser* parser) {
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace vorn_proxy
