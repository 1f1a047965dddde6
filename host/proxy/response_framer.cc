#include "host/proxy/response_framer.h"

namespace vorn_proxy {
namespace {

// on_headers_complete's answer for a response without a body.
constexpr int kSkipBody = 1;

bool IsInterim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

}  // namespace

ResponseFramer::ResponseFramer() {
  http_parser_settings_init(&settings_);
  settings_.on_headers_complete = &ResponseFramer::OnHeadersComplete;
  settings_.on_message_complete = &ResponseFramer::OnMessageComplete;
  Begin(false);
}

void ResponseFramer::Begin(bool headRequest) {
  headRequest_ = headRequest;
  complete_ = failed_ = keepAlive_ = false;
  http_parser_init(&parser_, HTTP_RESPONSE);
  parser_.data = this;
}

size_t ResponseFramer::Feed(std::string_view received) {
  if (complete_ || failed_) return 0;
  const size_t consumed = http_parser_execute(&parser_, &settings_, received.data(), received.size());
  const http_errno error = HTTP_PARSER_ERRNO(&parser_);
  if (error != HPE_OK && error != HPE_PAUSED) failed_ = true;
  return consumed;
}

void ResponseFramer::FeedClose() {
  if (complete_ || failed_) return;
  http_parser_execute(&parser_, &settings_, nullptr, 0);
  if (!complete_) failed_ = true;
}

int ResponseFramer::OnHeadersComplete(http_parser* parser) {
  const ResponseFramer& self = Of(parser);
  return self.headRequest_ && !IsInterim(parser->status_code) ? kSkipBody : 0;
}

// An interim response is followed by the final one on the same parser;
// pausing after the final one leaves anything the upstream sent after it
// unread.
int ResponseFramer::OnMessageComplete(http_parser* parser) {
  if (IsInterim(parser->status_code)) return 0;
  ResponseFramer& self = Of(parser);
  self.complete_ = true;
  self.keepAlive_ = http_should_keep_alive(parser) != 0;
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace vorn_proxy
