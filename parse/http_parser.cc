#include "parse/http_parser.h"

#include <algorithm>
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
  currentHeaderValue_.clear();
  inHeaderValue_ = false;
  body_.Clear();
  capture_.Clear();
  multipart_ = false;
  octetStream_ = false;
  multipartDoubtful_ = false;
  analysedContentType_.clear();
  contentCodings_.clear();
  coding_ = ContentCoding::kIdentity;
  inflater_.reset();
  headers_.clear();
}

int CHttpParser::OnHeaderField(MultipartEngine* engine, const char* data, size_t length) {
  capture_.OnHeaderField(engine->Depth(), data, length);
  return 0;
}

int CHttpParser::OnHeaderValue(MultipartEngine* engine, const char* data, size_t length) {
  capture_.OnHeaderValue(engine->Depth(), data, length);
  return 0;
}

int CHttpParser::OnHeadersComplete(MultipartEngine* engine) {
  const uint8_t depth = engine->Depth();
  const std::string nested = capture_.OnHeadersComplete(depth, depth < kMaxNesting);
  if (!nested.empty() && !OpenNested(engine, nested)) capture_.OnNestedBodyUnread(depth);
  return 0;
}

int CHttpParser::OnPartDataBegin(MultipartEngine* engine) {
  capture_.OnPartDataBegin(engine->Depth());
  return 0;
}

int CHttpParser::OnPartData(MultipartEngine* engine, const char*, size_t length, size_t offset) {
  capture_.OnPartData(engine->Depth(), offset, length);
  return 0;
}

int CHttpParser::OnPartDataEnd(MultipartEngine* engine) {
  capture_.OnPartDataEnd(engine->Depth(), engine->DelimiterAfterCrLf(), engine->LinesEndWithCrLf());
  return 0;
}

int CHttpParser::OnMalformedHeader(MultipartEngine* engine) {
  capture_.OnMalformedHeader(engine->Depth());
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
  if (inHeaderValue_) KeepCurrentHeader();
  currentHeaderName_.append(data, length);
  return 0;
}

int CHttpParser::OnHttpHeaderValue(http_parser*, const char* data, size_t length) {
  currentHeaderValue_.append(data, length);
  inHeaderValue_ = true;
  return 0;
}

// The first value of a name is kept; every Content-Encoding field counts:
// two fields mean the codings of both, in order.
void CHttpParser::KeepCurrentHeader() {
  if (EqualsNoCase(currentHeaderName_, "Content-Encoding")) {
    if (!contentCodings_.empty()) contentCodings_ += ',';
    contentCodings_ += currentHeaderValue_;
  }
  headers_.emplace(std::move(currentHeaderName_), std::move(currentHeaderValue_));
  currentHeaderName_.clear();
  currentHeaderValue_.clear();
  inHeaderValue_ = false;
}

// In byte order of the names, so a later match overwrites an earlier one:
// "Host" sorts before "X-EXHDR-REQUEST-HOST", which sorts before "host".
int CHttpParser::OnHttpHeadersComplete(http_parser*) {
  if (inHeaderValue_) KeepCurrentHeader();
  for (const auto& [name, value] : headers_) {
    if (EqualsNoCase(name, "Host") || EqualsNoCase(name, "X-EXHDR-REQUEST-HOST")) {
      host_ = value;
    } else if (EqualsNoCase(name, "Content-Type")) {
      if (!analysedContentType_.empty() && analysedContentType_ != value) multipartDoubtful_ = true;
      analysedContentType_ = value;
      ApplyContentType(AnalyzeContentType(value));
    }
  }
  coding_ = ReadContentCoding(contentCodings_);
  return 0;
}

int CHttpParser::OnBody(http_parser*, const char* data, size_t length) {
  if (multipart_ && coding_ == ContentCoding::kIdentity) Feed(data, length, body_.Size());
  body_.AppendView(data, length, body_.Size() + static_cast<size_t>(parseEnd_ - data));
  return 0;
}

int CHttpParser::OnChunkHeader(http_parser*) { return 0; }
int CHttpParser::OnChunkComplete(http_parser*) { return 0; }
int CHttpParser::OnMessageComplete(http_parser*) { return 0; }

InflateStatus CHttpParser::DecodeBody(size_t limit) {
  if (coding_ == ContentCoding::kIdentity) return InflateStatus::kComplete;
  if (coding_ == ContentCoding::kUnsupported) return InflateStatus::kInProgress;
  if (!inflater_) {
    const size_t expected = coding_ == ContentCoding::kGzip ? GzipSizeHint(GetSentBody()) : 0;
    inflater_ = std::make_unique<BodyInflater>(coding_, limit, expected);
    inflater_->Feed(body_.Data(), body_.Size());
    inflater_->Finish();
    const std::string_view decoded = inflater_->Output();
    if (multipart_) Feed(decoded.data(), decoded.size(), 0);
  }
  return inflater_->Finish();
}

void CHttpParser::ApplyContentType(const ContentTypeAnalysis& analysis) {
  switch (analysis.kind) {
    case ContentTypeAnalysis::Kind::kOctetStream:
      octetStream_ = true;
      break;
    case ContentTypeAnalysis::Kind::kMultipart:
      multipart_ = true;
      if (analysis.doubtful) multipartDoubtful_ = true;
      SetBoundary(analysis.delimiter);
      break;
    case ContentTypeAnalysis::Kind::kOther:
      break;
  }
}

void CHttpParser::GetFileContent(const CapturedFile& file, const char*& start, uint32_t& length) const {
  // A capture never reaches past the body; a body cut short leaves the range cut too.
  const std::string_view body = Body();
  const size_t size = body.size();
  if (file.offset >= size || file.length == 0) {
    start = nullptr;
    length = 0;
    return;
  }
  start = body.data() + file.offset;
  length = static_cast<uint32_t>(std::min(file.length, size - file.offset));
}

void CHttpParser::GetFileContent(const char*& start, uint32_t& length) const {
  if (capture_.Files().empty()) {
    start = nullptr;
    length = 0;
    return;
  }
  GetFileContent(capture_.Files().front(), start, length);
}
