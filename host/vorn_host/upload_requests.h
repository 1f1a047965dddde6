#pragma once
// Upload requests as a client writes them, for the built-in requests of run
// and the demo. `target` is what the request line names: the origin form
// ("/upload") for a request that goes straight to its server, the absolute
// form ("http://127.0.0.1:8080/upload") for one sent through a forward proxy.

#include <string>
#include <utility>
#include <vector>

namespace vorn_host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request without a body.
std::string GetRequest(const std::string& target, const std::string& host);
// A multipart/form-data POST carrying one file part.
std::string MultipartUpload(const std::string& target, const std::string& host, const std::string& fileName,
                            const std::string& content);
// The body as it is, with its Content-Length.
std::string BodyRequest(const std::string& method, const std::string& target, const std::string& host,
                        const HeaderList& headers, const std::string& body);
// The body in chunks of `chunkSize` bytes (Transfer-Encoding: chunked).
std::string ChunkedRequest(const std::string& method, const std::string& target, const std::string& host,
                           const HeaderList& headers, const std::string& body, size_t chunkSize);

}  // namespace vorn_host
