#include "host/icap/icap_responses.h"

#include <charconv>

namespace vorn_icap {
namespace {

constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Request Entity Too Large";
    case 503:
      return "Service Unavailable";
    case 505:
      return "ICAP Version Not Supported";
    default:
      return "Server Error";
  }
}

std::string StatusHead(int status, std::string_view istag) {
  std::string head = "ICAP/1.0 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\r\n";
  head.append("ISTag: \"").append(istag).append("\"\r\n");
  return head;
}

std::string ChunkSizeLine(size_t size) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, size, 16).ptr;
  return std::string(digits, end) + "\r\n";
}

// A body as one chunk and the last chunk; an empty one as the last chunk only.
IcapAnswer Chunked(std::string front, std::string_view body) {
  if (body.empty()) return {std::move(front) + std::string(kLastChunk), {}, {}};
  return {std::move(front) + ChunkSizeLine(body.size()), body, "\r\n" + std::string(kLastChunk)};
}

}  // namespace

std::string OptionsResponse(const ServiceAnnouncement& announcement) {
  std::string response = StatusHead(200, announcement.istag);
  response += "Methods: REQMOD\r\n";
  response += "Service: vorn-host upload control\r\n";
  response += "Max-Connections: " + std::to_string(announcement.maxConnections) + "\r\n";
  response += "Options-TTL: " + std::to_string(announcement.optionsTtlSeconds) + "\r\n";
  response += "Allow: 204\r\n";
  response += "Preview: " + std::to_string(announcement.previewBytes) + "\r\n";
  response += "Transfer-Preview: *\r\n";
  response += "Encapsulated: null-body=0\r\n\r\n";
  return response;
}

IcapAnswer UnchangedResponse(std::string_view istag) {
  return {StatusHead(204, istag) + "Encapsulated: null-body=0\r\n\r\n", {}, {}};
}

IcapAnswer EchoResponse(std::string_view istag, std::string_view header, std::string_view body, bool hasBody) {
  std::string front = StatusHead(200, istag);
  front.append("Encapsulated: req-hdr=0, ")
      .append(hasBody ? "req-body=" : "null-body=")
      .append(std::to_string(header.size()))
      .append("\r\n\r\n")
      .append(header);
  if (!hasBody) return {std::move(front), {}, {}};
  return Chunked(std::move(front), body);
}

IcapAnswer HttpResponseAnswer(std::string_view istag, std::string_view httpResponse) {
  const size_t headerEnd = httpResponse.find("\r\n\r\n");
  const std::string_view header = httpResponse.substr(0, headerEnd + 4);
  const std::string_view body = httpResponse.substr(header.size());
  std::string front = StatusHead(200, istag);
  front.append("Encapsulated: res-hdr=0, res-body=")
      .append(std::to_string(header.size()))
      .append("\r\n\r\n")
      .append(header);
  IcapAnswer answer = Chunked(std::move(front), body);
  // The body is a view into `httpResponse`; the answer keeps its own copy.
  answer.front.append(answer.body);
  answer.body = {};
  return answer;
}

IcapAnswer ErrorResponse(std::string_view istag, int status) {
  return {StatusHead(status, istag) + "Connection: close\r\nEncapsulated: null-body=0\r\n\r\n", {}, {}};
}

}  // namespace vorn_icap
