#include "host/proxy/request_framer.h"

namespace vorn_proxy {
namespace {

// A callback's answer that stops http-parser with a callback error.
constexpr int kStopParsing = -1;

}  // namespace

RequestFramer::RequestFramer(size_t maxRequestBytes) : maxRequestBytes_(maxRequestBytes) {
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
  rejection_ = 0;
  head_ = RequestHead();
  http_parser_init(&parser_, HTTP_REQUEST);
  parser_.data = this;
}

Framing RequestFramer::Feed(std::string_view received) {
  received_.append(received);
  return Advance();
}

Framing RequestFramer::Next() {
  if (phase_ != Phase::kComplete) return Advance();
  received_.erase(0, requestEnd_);
  BeginRequest();
  return Advance();
}

void RequestFramer::Restart() {
  received_.clear();
  BeginRequest();
}

bool RequestFramer::AwaitsContinue() const {
  const bool http11 = head_.httpMajor > 1 || (head_.httpMajor == 1 && head_.httpMinor >= 1);
  return phase_ == Phase::kBody && head_.headers.expectsContinue && http11;
}

Framing RequestFramer::Advance() {
  switch (phase_) {
    case Phase::kHeaderSection: return ScanHeaderSection();
    case Phase::kBody: return ParseReceived();
    case Phase::kComplete: return Framing::kComplete;
    case Phase::kRejected: return Framing::kRejected;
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
  if (received_.size() > kMaxHeaderSectionBytes) return Reject(kStatusHeaderTooLarge);
  return Framing::kNeedMore;
}

Framing RequestFramer::StartParsing() {
  received_.erase(0, requestStart_);
  headerEnd_ -= requestStart_;
  requestStart_ = lineStart_ = scanned_ = 0;
  const int status = ReadFramingHeaders(std::string_view(received_).substr(0, headerEnd_), head_.headers);
  if (status != kStatusOk) return Reject(status);
  // An announced body beyond the limit is refused before it is sent.
  if (headerEnd_ > maxRequestBytes_) return Reject(kStatusPayloadTooLarge);
  if (head_.headers.contentLength && *head_.headers.contentLength > maxRequestBytes_ - headerEnd_)
    return Reject(kStatusPayloadTooLarge);
  // The announced body is held whole until judged: one allocation for it.
  if (head_.headers.contentLength) received_.reserve(headerEnd_ + *head_.headers.contentLength);
  chunkDataEnd_ = headerEnd_;
  phase_ = Phase::kBody;
  return ParseReceived();
}

Framing RequestFramer::ParseReceived() {
  parsed_ += http_parser_execute(&parser_, &settings_, received_.data() + parsed_, received_.size() - parsed_);
  const http_errno error = HTTP_PARSER_ERRNO(&parser_);
  if (error == HPE_PAUSED) return Complete();
  if (error != HPE_OK) return Reject(rejection_ != 0 ? rejection_ : kStatusBadRequest);
  if (parsed_ > maxRequestBytes_) return Reject(kStatusPayloadTooLarge);
  return Framing::kNeedMore;
}

Framing RequestFramer::Complete() {
  requestEnd_ = parsed_;
  if (requestEnd_ > maxRequestBytes_) return Reject(kStatusPayloadTooLarge);
  if (head_.headers.chunked && !head_.IsConnect()) {
    const std::string_view lastGap = std::string_view(received_).substr(chunkDataEnd_, requestEnd_ - chunkDataEnd_);
    if (!IsStrictChunkGap(lastGap, sawChunkData_, true)) return Reject(kStatusBadRequest);
  }
  phase_ = Phase::kComplete;
  return Framing::kComplete;
}

Framing RequestFramer::Reject(int status) {
  phase_ = Phase::kRejected;
  rejection_ = status;
  requestEnd_ = 0;
  return Framing::kRejected;
}

int RequestFramer::OnUrl(http_parser* parser, const char* at, size_t length) {
  RequestFramer& self = Of(parser);
  const size_t offset = static_cast<size_t>(at - self.received_.data());
  if (self.head_.targetLength == 0) self.head_.targetOffset = offset;
  self.head_.targetLength = offset + length - self.head_.targetOffset;
  return 0;
}

int RequestFramer::OnHeadersComplete(http_parser* parser) {
  RequestFramer& self = Of(parser);
  self.head_.method = parser->method;
  self.head_.httpMajor = parser->http_major;
  self.head_.httpMinor = parser->http_minor;
  // An HTTP/1.0 recipient may ignore Transfer-Encoding and read the body
  // as the rest of the connection.
  if (self.head_.headers.chunked && parser->http_major == 1 && parser->http_minor == 0) {
    self.rejection_ = kStatusBadRequest;
    return kStopParsing;
  }
  return 0;
}

// http-parser passes over the bytes between chunk data without looking at
// them closely; each such gap is checked when the next data begins.
int RequestFramer::OnBody(http_parser* parser, const char* at, size_t length) {
  RequestFramer& self = Of(parser);
  if (!self.head_.headers.chunked) return 0;
  const size_t start = static_cast<size_t>(at - self.received_.data());
  if (start != self.chunkDataEnd_) {
    const std::string_view gap =
        std::string_view(self.received_).substr(self.chunkDataEnd_, start - self.chunkDataEnd_);
    if (!IsStrictChunkGap(gap, self.sawChunkData_, false)) {
      self.rejection_ = kStatusBadRequest;
      return kStopParsing;
    }
    self.sawChunkData_ = true;
  }
  self.chunkDataEnd_ = start + length;
  return 0;
}

// Pausing makes http_parser_execute return right after the request's last
// byte, so whatever follows stays for the next request.
int RequestFramer::OnMessageComplete(http_parser* parser) {
  Of(parser).head_.keepAlive = http_should_keep_alive(parser) != 0;
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace vorn_proxy
