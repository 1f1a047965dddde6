#include "host/vorn_host/http_message_end.h"

#include <algorithm>

namespace vorn_host {
namespace {

// Enough of a body to show: the demo's pages are short.
constexpr size_t kKeptBodyBytes = 4096;

HttpMessageEnd& Self(http_parser* parser) { return *static_cast<HttpMessageEnd*>(parser->data); }

}  // namespace

HttpMessageEnd::HttpMessageEnd(http_parser_type type) {
  http_parser_init(&parser_, type);
  parser_.data = this;
  http_parser_settings_init(&settings_);
  settings_.on_body = &OnBody;
  settings_.on_message_complete = &OnMessageComplete;
}

bool HttpMessageEnd::Feed(const char* data, size_t length) {
  if (complete_) return true;
  const size_t parsed = http_parser_execute(&parser_, &settings_, data, length);
  // A paused parser has stopped at the message's end on purpose.
  return complete_ || (parsed == length && HTTP_PARSER_ERRNO(&parser_) == HPE_OK);
}

void HttpMessageEnd::FeedEnd() {
  if (!complete_) http_parser_execute(&parser_, &settings_, nullptr, 0);
}

std::string HttpMessageEnd::Failure() const {
  return http_errno_description(static_cast<http_errno>(HTTP_PARSER_ERRNO(&parser_)));
}

int HttpMessageEnd::OnBody(http_parser* parser, const char* data, size_t length) {
  HttpMessageEnd& self = Self(parser);
  self.bodyBytes_ += length;
  if (self.body_.size() < kKeptBodyBytes) self.body_.append(data, std::min(length, kKeptBodyBytes - self.body_.size()));
  return 0;
}

// Pauses the parser, so that whatever follows the message is left alone.
int HttpMessageEnd::OnMessageComplete(http_parser* parser) {
  Self(parser).complete_ = true;
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace vorn_host
