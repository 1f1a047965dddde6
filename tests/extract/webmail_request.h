#pragma once
// Requests for the extraction tests, built as a browser sends them and parsed
// the way the pipeline parses them.

#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "extract/webmail_attachment_base.h"
#include "parse/http_parser.h"
#include "tests/support/case_name.h"

struct Header {
  std::string name;
  std::string value;
};

// A complete request with Content-Length set to the body's size.
inline std::string BuildRequest(const std::string& method, const std::string& host, const std::string& target,
                                const std::vector<Header>& headers, const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const Header& header : headers) request += header.name + ": " + header.value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return request + body;
}

// The parser's views point into bytes, so both live together.
class ParsedRequest {
 public:
  explicit ParsedRequest(std::string bytes) : bytes_(std::move(bytes)), parser_(std::make_unique<CHttpParser>()) {
    parser_->Reset(0);
    parser_->Parse(bytes_.data(), bytes_.size());
  }
  CHttpParser* parser() { return parser_.get(); }

 private:
  std::string bytes_;
  std::unique_ptr<CHttpParser> parser_;
};

// Splits content into `pieces` runs of nearly equal length (at least one byte each).
inline std::vector<std::string> SplitContent(const std::string& content, size_t pieces) {
  std::vector<std::string> runs;
  size_t start = 0;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t end = content.size() * (i + 1) / pieces;
    runs.push_back(content.substr(start, end - start));
    start = end;
  }
  return runs;
}

// One call of an analyser's callback.
struct HandedFile {
  std::string uploadId;
  std::string name;
  std::string content;
  bool operator==(const HandedFile&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const HandedFile& file) {
  return out << "{" << file.uploadId << ", " << file.name << ", " << file.content.size() << " bytes}";
}

// Offers one request to the analyser; returns what it handed over for it.
inline std::vector<HandedFile> Feed(CHttpMailAttachmentBase& analysis, const std::string& request, bool& taken) {
  std::vector<HandedFile> handed;
  ParsedRequest parsed(request);
  taken = analysis.AnalyzeRequest(
      parsed.parser(), [&handed](const std::string& id, const std::string& name, const std::vector<uint8_t>& content) {
        handed.push_back({id, name, std::string(content.begin(), content.end())});
      });
  return handed;
}

