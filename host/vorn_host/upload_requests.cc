#include "host/vorn_host/upload_requests.h"

#include <algorithm>
#include <cstdio>

namespace vorn_host {
namespace {

constexpr char kBoundary[] = "----vornhost7MA4YWxkTrZu0gW";

std::string Head(const std::string& method, const std::string& target, const std::string& host,
                 const HeaderList& headers) {
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head;
}

std::string HexSize(size_t size) {
  char text[20];
  std::snprintf(text, sizeof text, "%zx", size);
  return text;
}

}  // namespace

std::string GetRequest(const std::string& target, const std::string& host) {
  return Head("GET", target, host, {{"Accept", "*/*"}}) + "\r\n";
}

std::string MultipartUpload(const std::string& target, const std::string& host, const std::string& fileName,
                            const std::string& content) {
  const std::string boundary = kBoundary;
  const std::string body = "--" + boundary +
                           "\r\n"
                           "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                           fileName +
                           "\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           content + "\r\n--" + boundary + "--\r\n";
  return BodyRequest("POST", target, host, {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
}

std::string BodyRequest(const std::string& method, const std::string& target, const std::string& host,
                        const HeaderList& headers, const std::string& body) {
  return Head(method, target, host, headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ChunkedRequest(const std::string& method, const std::string& target, const std::string& host,
                           const HeaderList& headers, const std::string& body, size_t chunkSize) {
  std::string request = Head(method, target, host, headers) + "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t offset = 0; offset < body.size(); offset += chunkSize) {
    const size_t length = std::min(chunkSize, body.size() - offset);
    request += HexSize(length) + "\r\n" + body.substr(offset, length) + "\r\n";
  }
  return request + "0\r\n\r\n";
}

}  // namespace vorn_host
