#pragma once
// Turns the raw bytes of one HTTP request into method, URL, host, headers,
// body and the first file part of a multipart body.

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
  int GetMethod() const { return method_; }
  const std::map<std::string, std::string>& GetHeaders() const { return headers_; }

 private:
  std::string host_;
  std::string url_;
  int method_ = 0;
  std::map<std::string, std::string> headers_;
};
