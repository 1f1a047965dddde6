#pragma once
// Turns the raw bytes of one HTTP request into method, URL, host, headers,
// body and the first file part of a multipart body.
//
// Placeholder with the final accessors; the parser itself replaces it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CHttpParser {
 public:
  // Prepares for a new message of the library's type (0 = request).
  void Reset(int type);
  // Parses the bytes; returns how many the library consumed.
  size_t Parse(const char* data, size_t length);

  const std::string& GetHost() const { return host_; }
  const std::string& GetUrl() const { return url_; }
  std::string GetFullUrl() const { return host_ + url_; }
  // The library's method code: 0 DELETE, 1 GET, 2 HEAD, 3 POST, 4 PUT, ...
  int GetMethod() const { return method_; }
  const std::map<std::string, std::string>& GetHeaders() const { return headers_; }
  // The request body (all of it, also when it arrived in pieces); views valid
  // while the parsed buffer and this parser are.
  void GetBody(const char*& start, uint32_t& length) const {
    start = bodyStart_;
    length = bodyLength_;
  }
  bool IsMultipart() const { return multipart_; }
  bool IsOctetStream() const { return octetStream_; }
  // The first file part of a multipart body.
  const std::string& GetFileName() const { return fileName_; }
  void GetFileContent(const char*& start, uint32_t& length) const {
    start = fileStart_;
    length = fileLength_;
  }

 private:
  std::string host_;
  std::string url_;
  int method_ = 0;
  std::map<std::string, std::string> headers_;
  const char* bodyStart_ = nullptr;
  uint32_t bodyLength_ = 0;
  bool multipart_ = false;
  bool octetStream_ = false;
  std::string fileName_;
  const char* fileStart_ = nullptr;
  uint32_t fileLength_ = 0;
};
