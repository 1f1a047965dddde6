#include "parse/http_parser.h"

#include <cstdint>
#include <string_view>

#include "text/text_utils.h"

namespace {

CHttpParser* ParserOf(http_parser* parser) { return static_cast<CHttpParser*>(parser->data); }

}  // namespace

CHttpParser::CHttpParser() {
  http_parser_settings_init(&settings_);
  settings_.on_message_begin = [](http_parser* p) { return ParserOf(p)->OnMessageBegin(p); };
  settings_.on_url = [](http_parser* p, const char* d, size_t n) { return ParserOf(p)->OnUrl(p, d, n); };
  settings_.on_status = [](http_parser* p, const char* d, size_t n) { return ParserOf(p)->OnStatus(p, d, n); };
  settings_.on_header_field = [](http_parser* p, const char* d, size_t n) {
    return ParserOf(p)->OnHttpHeaderField(p, d, n);
  };
  settings_.on_header_value = [](http_parser* p, const char* d, size_t n) {
    return ParserOf(p)->OnHttpHeaderValue(p, d, n);
  };
  settings_.on_headers_complete = [](http_parser* p) { return ParserOf(p)->OnHttpHeadersComplete(p); };
  settings_.on_body = [](http_parser* p, const char* d, size_t n) { return ParserOf(p)->OnBody(p, d, n); };
  settings_.on_message_complete = [](http_parser* p) { return ParserOf(p)->OnMessageComplete(p); };
  settings_.on_chunk_header = [](http_parser* p) { return ParserOf(p)->OnChunkHeader(p); };
  settings_.on_chunk_complete = [](http_parser* p) { return ParserOf(p)->OnChunkComplete(p); };
  http_parser_init(&parser_, HTTP_REQUEST);
  parser_.data = this;
}

void CHttpParser::Reset(int type) {
  // The library keeps the user-data field across its initialisation.
  http_parser_init(&parser_, static_cast<http_parser_type>(type));
  Clear();
}

size_t CHttpParser::Parse(const char* data, size_t length) {
  parseEnd_ = data + length;
  return http_parser_execute(&parser_, &settings_, data, length);
}

void CHttpParser::Clear() {
  host_.clear();
  url_.clear();
  currentHeaderName_.clear();
  body_.Clear();
  capture_.Clear();
  multipart_ = false;
  octetStream_ = false;
  headers_.clear();
}

int CHttpParser::OnHeaderField(MultipartEngine*, const char*, size_t) {
  capture_.OnHeaderField();
  return 0;
}

int CHttpParser::OnHeaderValue(MultipartEngine*, const char* data, size_t length) {
  capture_.OnHeaderValue(data, length);
  return 0;
}

int CHttpParser::OnHeadersComplete(MultipartEngine*) {
  capture_.OnHeadersComplete();
  return 0;
}

int CHttpParser::OnPartData(MultipartEngine*, const char* data, size_t length) {
  capture_.OnPartData(BodyOffsetOf(data, length), length);
  return 0;
}

int CHttpParser::OnPartDataEnd(MultipartEngine*) {
  capture_.OnPartDataEnd();
  return 0;
}

int CHttpParser::OnMessageBegin(http_parser*) {
  Clear();
  return 0;
}

int CHttpParser::OnUrl(http_parser*, const char* data, size_t length) {
  url_ = DecodeUrlText(std::string_view(data, length));
  return 0;
}

int CHttpParser::OnStatus(http_parser*, const char*, size_t) { return 0; }

int CHttpParser::OnHttpHeaderField(http_parser*, const char* data, size_t length) {
  currentHeaderName_.assign(data, length);
  return 0;
}

int CHttpParser::OnHttpHeaderValue(http_parser*, const char* data, size_t length) {
  headers_.emplace(currentHeaderName_, std::string(data, length));
  currentHeaderName_.clear();
  return 0;
}

// In byte order of the names, so a later match overwrites an earlier one:
// "Host" sorts before "X-EXHDR-REQUEST-HOST", which sorts before "host".
int CHttpParser::OnHttpHeadersComplete(http_parser*) {
  for (const auto& [name, value] : headers_) {
    if (EqualsNoCase(name, "Host") || EqualsNoCase(name, "X-EXHDR-REQUEST-HOST")) {
      host_ = value;
    } else if (EqualsNoCase(name, "Content-Type")) {
      ApplyContentType(AnalyzeContentType(value));
    }
  }
  return 0;
}

int CHttpParser::OnBody(http_parser*, const char* data, size_t length) {
  if (multipart_) {
    fedStart_ = data;
    fedLength_ = length;
    fedOffset_ = body_.Size();
    Feed(data, length);
  }
  body_.AppendView(data, length, body_.Size() + static_cast<size_t>(parseEnd_ - data));
  return 0;
}

int CHttpParser::OnChunkHeader(http_parser*) { return 0; }
int CHttpParser::OnChunkComplete(http_parser*) { return 0; }
int CHttpParser::OnMessageComplete(http_parser*) { return 0; }

void CHttpParser::ApplyContentType(const ContentTypeAnalysis& analysis) {
  switch (analysis.kind) {
    case ContentTypeAnalysis::Kind::kOctetStream:
      octetStream_ = true;
      break;
    case ContentTypeAnalysis::Kind::kMultipart:
      multipart_ = true;
      SetBoundary(analysis.delimiter);
      break;
    case ContentTypeAnalysis::Kind::kOther:
      break;
  }
}

void CHttpParser::GetFileContent(const char*& start, uint32_t& length) const {
  size_t offset = 0;
  size_t size = 0;
  if (!capture_.GetContentRange(offset, size)) {
    start = nullptr;
    length = 0;
    return;
  }
  start = body_.Data() + offset;
  length = static_cast<uint32_t>(size);
}
