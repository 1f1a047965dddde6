#pragma once
// Where one HTTP/1.1 message ends, found with http-parser as its bytes
// arrive: for the demo's loopback server (requests) and client (responses).

#include <http_parser.h>

#include <cstddef>
#include <string>

namespace vorn_host {

class HttpMessageEnd {
 public:
  explicit HttpMessageEnd(http_parser_type type);
  HttpMessageEnd(const HttpMessageEnd&) = delete;
  HttpMessageEnd& operator=(const HttpMessageEnd&) = delete;

  // False once the bytes are not HTTP; bytes after the message's end are ignored.
  bool Feed(const char* data, size_t length);
  // The connection ended: completes a response whose body runs to the end.
  void FeedEnd();

  bool Complete() const { return complete_; }
  // The response's status code; 0 for a request.
  int Status() const { return static_cast<int>(parser_.status_code); }
  size_t BodyBytes() const { return bodyBytes_; }
  const std::string& Body() const { return body_; }
  std::string Failure() const;

 private:
  static int OnBody(http_parser* parser, const char* data, size_t length);
  static int OnMessageComplete(http_parser* parser);

  http_parser parser_;
  http_parser_settings settings_;
  bool complete_ = false;
  size_t bodyBytes_ = 0;
  std::string body_;  // its first bytes
};

}  // namespace vorn_host
