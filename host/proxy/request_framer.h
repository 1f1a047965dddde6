#pragma once
// Frames the requests a client sends on one connection: finds where each
// request ends, with http-parser, after the strict checks of
// framing_rules.h, and keeps the request's bytes exactly as received so that
// what is judged and what is forwarded are the same bytes.

#include <http_parser.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "host/proxy/framing_rules.h"

namespace vorn_proxy {

enum class Framing { kNeedMore, kComplete, kRejected };

// A longer header section is answered 431; it stays below http-parser's own
// limit so that the limit is ours to report.
inline constexpr size_t kMaxHeaderSectionBytes = 64 * 1024;

struct RequestHead {
  unsigned method = 0;  // http-parser's method code
  unsigned short httpMajor = 0;
  unsigned short httpMinor = 0;
  // The request-target as an offset and a length inside Request().
  size_t targetOffset = 0;
  size_t targetLength = 0;
  FramingHeaders headers;
  bool keepAlive = false;  // known once the request is complete

  bool IsConnect() const { return method == HTTP_CONNECT; }
};

class RequestFramer {
 public:
  explicit RequestFramer(size_t maxRequestBytes);
  RequestFramer(const RequestFramer&) = delete;
  RequestFramer& operator=(const RequestFramer&) = delete;

  // Appends bytes received from the client and frames as far as they reach.
  Framing Feed(std::string_view received);
  // Drops the completed request and frames the bytes received after it.
  Framing Next();
  // Drops everything received and begins anew: after a CONNECT the bytes
  // belong to the tunnel, and an intercepted one frames what its TLS
  // session carries.
  void Restart();

  // 400, 413 or 431 once a request was rejected.
  int RejectionStatus() const { return rejection_; }
  // The header section is in, it carries a 100-continue expectation, and
  // the body has yet to come.
  bool AwaitsContinue() const;
  const RequestHead& Head() const { return head_; }
  // The completed request, exactly as received (blank lines before its
  // request line excluded).
  std::string_view Request() const { return std::string_view(received_).substr(0, requestEnd_); }
  std::string_view Target() const { return Request().substr(head_.targetOffset, head_.targetLength); }
  // What was received after the completed request.
  std::string_view Remainder() const { return std::string_view(received_).substr(requestEnd_); }
  // Bytes held: a request in the making, or what followed a completed one.
  size_t Buffered() const { return received_.size(); }

 private:
  enum class Phase { kHeaderSection, kBody, kComplete, kRejected };

  void BeginRequest();
  Framing Advance();
  Framing ScanHeaderSection();
  Framing StartParsing();
  Framing ParseReceived();
  Framing Complete();
  Framing Reject(int status);

  static RequestFramer& Of(http_parser* parser) { return *static_cast<RequestFramer*>(parser->data); }
  static int OnUrl(http_parser* parser, const char* at, size_t length);
  static int OnHeadersComplete(http_parser* parser);
  static int OnBody(http_parser* parser, const char* at, size_t length);
  static int OnMessageComplete(http_parser* parser);

  const size_t maxRequestBytes_;
  std::string received_;
  Phase phase_ = Phase::kHeaderSection;
  // Header section scan: blank lines before the request line end at
  // requestStart_; the line being scanned starts at lineStart_; bytes before
  // scanned_ were searched already.
  size_t requestStart_ = 0;
  size_t lineStart_ = 0;
  size_t scanned_ = 0;
  size_t headerEnd_ = 0;
  size_t parsed_ = 0;  // bytes handed to http-parser
  size_t requestEnd_ = 0;
  // Chunked bodies: the end of the last chunk data seen (the header end
  // before the first), to check the framing bytes between chunks.
  size_t chunkDataEnd_ = 0;
  bool sawChunkData_ = false;
  int rejection_ = 0;
  RequestHead head_;
  http_parser parser_;
  http_parser_settings settings_;
};

}  // namespace vorn_proxy
