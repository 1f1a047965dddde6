#pragma once
// Requests for the extraction tests, built as a browser sends them and parsed
// the way the pipeline parses them.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "extract/uploaded_file.h"
#include "extract/webmail_attachment_base.h"
#include "framework/host_interfaces.h"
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

// Records view the parsed request's body: copies that own their bytes
// outlive the parser.
inline void OwnContent(FileArray& files) {
  for (UploadedFile& file : files) {
    UploadedFile copy = UploadedFile::Owning(file.name, std::vector<uint8_t>(file.content.begin(), file.content.end()));
    copy.otherNames = file.otherNames;
    copy.partial = file.partial;
    copy.announcedSize = file.announcedSize;
    copy.trueType = file.trueType;
    file = std::move(copy);
  }
}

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
  uint64_t announcedSize = 0;  // of a file whose first bytes alone are handed over
  bool operator==(const HandedFile&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const HandedFile& file) {
  out << "{" << file.uploadId << ", " << file.name << ", " << file.content.size() << " bytes";
  if (file.announcedSize != 0) out << " of " << file.announcedSize;
  return out << "}";
}

// What an analyser made of one request, and what it handed over.
struct ChunkResult {
  WebmailTaking taking;
  std::vector<HandedFile> handed;
};

// Offers one request to the analyser, then records `verdict` for what it
// handed over, as the decision would.
inline ChunkResult FeedChunk(CHttpMailAttachmentBase& analysis, const std::string& request,
                             int32_t verdict = kVerdictAllowed) {
  ChunkResult result{};
  ParsedRequest parsed(request);
  result.taking =
      analysis.AnalyzeRequest(parsed.parser(), [&result](const std::string& id, const std::string& name,
                                                         std::span<const uint8_t> content, uint64_t announcedSize) {
        result.handed.push_back({id, name, std::string(content.begin(), content.end()), announcedSize});
      });
  if (result.taking == WebmailTaking::kJudge) analysis.RecordVerdict(verdict);
  return result;
}

// Offers one request to an analyser whose every judged stretch is allowed;
// returns the whole files (and pieces at the accumulation limit) it handed over.
inline std::vector<HandedFile> Feed(CHttpMailAttachmentBase& analysis, const std::string& request, bool& taken) {
  ChunkResult result = FeedChunk(analysis, request);
  taken = result.taking != WebmailTaking::kNotTaken;
  std::vector<HandedFile> whole;
  for (HandedFile& file : result.handed)
    if (file.announcedSize == 0) whole.push_back(std::move(file));
  return whole;
}
