#pragma once
// Frames the requests a client sends on one connection: admits each header
// section (host/admission), puts the admitted head in place of the
// client's, finds where the request ends with http-parser after the strict
// checks of framing_rules.h, and re-serialises a chunked body. Request()
// is then what is judged and what is forwarded, the same bytes.

#include <http_parser.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/admission/admission.h"
#include "host/proxy/proxy_options.h"

namespace vorn_proxy {

enum class Framing { kNeedMore, kComplete, kRejected };

struct RequestHead {
  unsigned method = 0;  // http-parser's method code
  unsigned short httpMajor = 0;
  unsigned short httpMinor = 0;
  // What admission made of the header section (its head is in Request(),
  // not kept here).
  vorn_admission::AdmittedRequest admitted;
  bool keepAlive = false;  // known once the request is complete

  bool IsConnect() const { return admitted.connect; }
};

class RequestFramer {
 public:
  RequestFramer(size_t maxRequestBytes, size_t maxHeaderBytes, vorn_admission::AdmissionRules rules);
  RequestFramer(const RequestFramer&) = delete;
  RequestFramer& operator=(const RequestFramer&) = delete;

  // Appends bytes received from the client and frames as far as they reach.
  Framing Feed(std::string_view received);
  // Drops the completed request and frames the bytes received after it.
  Framing Next();

  // The bytes received after the completed request, taken out: the framer
  // holds nothing afterwards.
  std::string TakeRemainder();
  // Frames `received` and what follows as requests inside a tunnel to
  // `server` (Next frames the first); a Host field without a port names
  // `hostDefaultPort` (443 inside an intercepted TLS tunnel).
  void EnterTunnel(const vorn_admission::Authority& server, std::string received,
                   uint16_t hostDefaultPort = vorn_admission::kHttpPort);

  // 400, 413 or 431 once a request was rejected, and why (empty when the
  // status says all).
  int RejectionStatus() const { return rejection_.status; }
  const std::string& RejectionReason() const { return rejection_.reason; }
  bool ReadingHeaderSection() const { return phase_ == Phase::kHeaderSection; }
  // Gives up the request being read and frees what it held.
  void Drop();
  // The buffer keeps its room from one request to the next, as a client
  // uploading one request after another needs it again; an idle
  // connection gives it back.
  bool HoldsSpareRoom() const;
  void ReleaseSpareRoom();
  // The header section is in, it carries a 100-continue expectation, and
  // the body has yet to come.
  bool AwaitsContinue() const;
  const RequestHead& Head() const { return head_; }
  // The completed request as admitted: the admitted head, then the body as
  // received (Content-Length) or re-serialised (chunked). A CONNECT request
  // stays as received.
  std::string_view Request() const { return std::string_view(received_).substr(0, requestEnd_); }
  std::string_view Target() const { return Request().substr(head_.admitted.targetOffset, head_.admitted.targetLength); }
  // What was received after the completed request.
  std::string_view Remainder() const { return std::string_view(received_).substr(requestEnd_); }
  // Bytes held: a request in the making, or what followed a completed one.
  size_t Buffered() const { return received_.size(); }

 private:
  enum class Phase { kHeaderSection, kBody, kComplete, kRejected };

  void BeginRequest();
  void MakeRoom(size_t incoming);
  Framing Advance();
  Framing ScanHeaderSection();
  Framing StartParsing();
  Framing ParseReceived();
  Framing Complete();
  bool ReserialiseChunkedBody();
  Framing Reject(int status, std::string reason = "");

  static RequestFramer& Of(http_parser* parser) { return *static_cast<RequestFramer*>(parser->data); }
  static int OnUrl(http_parser* parser, const char* at, size_t length);
  static int OnHeadersComplete(http_parser* parser);
  static int OnBody(http_parser* parser, const char* at, size_t length);
  static int OnMessageComplete(http_parser* parser);

  const size_t maxRequestBytes_;
  const size_t maxHeaderBytes_;
  vorn_admission::AdmissionRules rules_;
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
  // before the first), to check the framing bytes between chunks, and each
  // chunk's data (offset and length) for the re-serialised body.
  size_t chunkDataEnd_ = 0;
  bool sawChunkData_ = false;
  std::vector<std::pair<size_t, size_t>> chunks_;
  vorn_admission::Refusal rejection_;
  RequestHead head_;
  http_parser parser_;
  http_parser_settings settings_;
};

}  // namespace vorn_proxy
