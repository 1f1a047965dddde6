#include "host/icap/encapsulated_request.h"

#include <charconv>

#include "host/proxy/request_framer.h"
#include "host/proxy/upstream_target.h"

namespace vorn_icap {
namespace {

using vorn_proxy::Framing;

std::string Hex(size_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return std::string(digits, end);
}

// The body in the framing the header section announces: chunked as one
// chunk, or as it is for Content-Length (the framer then checks that the
// two agree). A body whose length the client left open (the ICAP client
// received it chunked and dropped that coding, or it runs to the end of the
// connection) is judged with its length announced.
std::string FramedRequest(std::string_view header, std::string_view body, bool hasBody,
                          const vorn_proxy::FramingHeaders& framing) {
  std::string request;
  request.reserve(header.size() + body.size() + 64);
  if (framing.chunked) {
    request.append(header);
    if (!body.empty()) request.append(Hex(body.size())).append("\r\n").append(body).append("\r\n");
    return request.append("0\r\n\r\n");
  }
  if (framing.contentLength || !hasBody) return request.append(header).append(body);
  request.append(header.substr(0, header.size() - 2));
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  return request.append(body);
}

}  // namespace

int AdmitEncapsulatedRequest(std::string_view header, std::string_view body, bool hasBody, size_t maxRequestBytes,
                             RequestToJudge& judged) {
  vorn_proxy::FramingHeaders framing;
  if (vorn_proxy::ReadFramingHeaders(header, framing) != vorn_proxy::kStatusOk) return vorn_proxy::kStatusBadRequest;
  vorn_proxy::RequestFramer framer(maxRequestBytes);
  const Framing framed = framer.Feed(FramedRequest(header, body, hasBody, framing));
  if (framed == Framing::kRejected) return framer.RejectionStatus();
  if (framed != Framing::kComplete || !framer.Remainder().empty()) return vorn_proxy::kStatusBadRequest;

  const vorn_proxy::RequestHead& head = framer.Head();
  vorn_proxy::UpstreamTarget target;
  if (!vorn_proxy::ReadUpstreamTarget(head, framer.Target(), target, vorn_proxy::TargetSchemes::kHttpAndHttps))
    return vorn_proxy::kStatusBadRequest;
  judged.host = target.host;
  judged.port = target.port;
  judged.connect = head.IsConnect();
  const std::string_view request = framer.Request();
  judged.request.clear();
  if (judged.connect) return vorn_proxy::kStatusOk;
  judged.request.reserve(request.size());
  judged.request.append(request.substr(0, head.targetOffset))
      .append(target.originForm)
      .append(request.substr(head.targetOffset + head.targetLength));
  return vorn_proxy::kStatusOk;
}

}  // namespace vorn_icap
