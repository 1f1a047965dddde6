#pragma once
// Finds where the upstream's response to one request ends, so that the
// proxy relays exactly that response and knows whether the client
// connection can carry another request. Interim 1xx responses are relayed
// as part of it.

#include <http_parser.h>

#include <cstddef>
#include <string_view>

namespace vorn_proxy {

class ResponseFramer {
 public:
  ResponseFramer();
  ResponseFramer(const ResponseFramer&) = delete;
  ResponseFramer& operator=(const ResponseFramer&) = delete;

  // Starts on the response to a request; a HEAD request's response has no
  // body whatever its headers say.
  void Begin(bool headRequest);
  // Frames received bytes; returns how many of them belong to the response
  // (all of them until it is complete).
  size_t Feed(std::string_view received);
  // The upstream closed its connection: completes a response that runs to
  // the close; any other response stays incomplete.
  void FeedClose();

  bool Complete() const { return complete_; }
  bool Failed() const { return failed_; }
  // Whether the upstream keeps its side open after the response, which
  // tells whether the client saw an end it can read another response after.
  bool KeepAlive() const { return keepAlive_; }
  unsigned StatusCode() const { return parser_.status_code; }

 private:
  static ResponseFramer& Of(http_parser* parser) { return *static_cast<ResponseFramer*>(parser->data); }
  static int OnHeadersComplete(http_parser* parser);
  static int OnMessageComplete(http_parser* parser);

  bool headRequest_ = false;
  bool complete_ = false;
  bool failed_ = false;
  bool keepAlive_ = false;
  http_parser parser_;
  http_parser_settings settings_;
};

}  // namespace vorn_proxy
