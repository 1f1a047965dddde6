#include "parse/http_parser.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <tuple>

#include "text/text_utils.h"

namespace {

CHttpParser* ParserOf(http_parser* parser) { return static_cast<CHttpParser*>(parser->data); }

// The header names something reads, in any letter case: the host, the
// content type and coding here, the webmail and resumable upload analysers'
// headers in extract/.
// Other headers are not kept.
constexpr std::string_view kReadHeaderNames[] = {"Host",
                                                 "X-EXHDR-REQUEST-HOST",
                                                 "Content-Type",
                                                 "Content-Encoding",
                                                 "Mail-Upload-name",
                                                 "Mail-Upload-size",
                                                 "Mail-Upload-cmc",
                                                 "DATA-MD5",
                                                 "Tus-Resumable",
                                                 "Upload-Offset",
                                                 "Upload-Length",
                                                 "Upload-Defer-Length",
                                                 "Upload-Metadata",
                                                 "Content-Range"};

// The header slots and the room of every text the parser keeps, made once
// and given back to that after each request: what a parser holds does not
// depend on the requests it has seen, and most requests need no allocation.
constexpr size_t kKeptHeaderSlots = std::size(kReadHeaderNames);
constexpr size_t kTextRoom = 256;

[[gnu::noinline]] void GiveBuiltRoom(std::string& text) {
  std::string built;
  built.reserve(kTextRoom);
  text.swap(built);
}

inline void EmptyWithBuiltRoom(std::string& text) {
  text.clear();
  if (text.capacity() != kTextRoom) GiveBuiltRoom(text);
}

// Bit n is set when a read name has n letters: most headers are passed over on their length.
constexpr uint64_t kReadNameLengths = [] {
  uint64_t lengths = 0;
  for (const std::string_view readName : kReadHeaderNames) lengths |= uint64_t{1} << readName.size();
  return lengths;
}();

bool IsReadHeaderName(std::string_view name) {
  if (name.size() >= 64 || (kReadNameLengths >> name.size() & 1) == 0) return false;
  for (const std::string_view readName : kReadHeaderNames)
    if (name.size() == readName.size() && EqualsNoCase(name, readName)) return true;
  return false;
}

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
  headers_.resize(kKeptHeaderSlots);
  EmptyHeaderSlots(headers_.size());
  Clear();
}

void CHttpParser::Reset(int type) {
  // The library keeps the user-data field across its initialisation.
  http_parser_init(&parser_, static_cast<http_parser_type>(type));
  Clear();
  clearSinceReset_ = true;
}

size_t CHttpParser::Parse(const char* data, size_t length) {
  parseEnd_ = data + length;
  const size_t parsed = http_parser_execute(&parser_, &settings_, data, length);
  // Also when the headers are cut off: they read in order all the same.
  SortKeptHeaders();
  // A name cut by the buffer's end goes on in the next call's buffer.
  if (!inHeaderValue_ && !currentName_.empty() && !nameInPieces_) {
    namePieces_.assign(currentName_);
    nameInPieces_ = true;
    currentName_ = namePieces_;
  }
  return parsed;
}

void CHttpParser::Clear() {
  EmptyWithBuiltRoom(host_);
  EmptyWithBuiltRoom(sentUrl_);
  EmptyWithBuiltRoom(url_);
  urlDecoded_ = false;
  ForgetCurrentHeader();
  EmptyWithBuiltRoom(namePieces_);
  body_.Clear();
  capture_.Clear();
  multipart_ = false;
  octetStream_ = false;
  multipartDoubtful_ = false;
  EmptyWithBuiltRoom(multipartDelimiter_);
  EmptyWithBuiltRoom(analysedContentType_);
  EmptyWithBuiltRoom(contentCodings_);
  coding_ = ContentCoding::kIdentity;
  inflater_.reset();
  if (headers_.size() > kKeptHeaderSlots) headers_.resize(kKeptHeaderSlots);
  // Only the slots the last request filled may have grown.
  EmptyHeaderSlots(headersSeen_);
  headerCount_ = 0;
  headersSeen_ = 0;
  hostAuthority_ = {};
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

// The first message after Reset finds everything empty already; a later one
// in the same bytes empties what the one before it left.
int CHttpParser::OnMessageBegin(http_parser*) {
  if (!clearSinceReset_) Clear();
  clearSinceReset_ = false;
  return 0;
}

int CHttpParser::OnUrl(http_parser*, const char* data, size_t length) {
  sentUrl_.assign(data, length);
  urlDecoded_ = false;
  return 0;
}

const std::string& CHttpParser::GetUrl() const {
  if (!urlDecoded_) {
    AssignDecodedUrlText(url_, sentUrl_);
    urlDecoded_ = true;
  }
  return url_;
}

int CHttpParser::OnStatus(http_parser*, const char*, size_t) { return 0; }

int CHttpParser::OnHttpHeaderField(http_parser*, const char* data, size_t length) {
  if (inHeaderValue_) EndHeader();
  const std::string_view piece(data, length);
  if (currentName_.empty() && !nameInPieces_) {
    currentName_ = piece;
    return 0;
  }
  if (!nameInPieces_) {
    namePieces_.assign(currentName_);
    nameInPieces_ = true;
  }
  namePieces_.append(piece);
  currentName_ = namePieces_;
  return 0;
}

int CHttpParser::OnHttpHeaderValue(http_parser*, const char* data, size_t length) {
  if (!inHeaderValue_) BeginHeaderValue();
  if (keepCurrentHeader_) headers_[headerCount_].value.append(data, length);
  inHeaderValue_ = true;
  return 0;
}

// The name is whole once its value begins: only a header something reads
// takes a slot.
void CHttpParser::BeginHeaderValue() {
  keepCurrentHeader_ = IsReadHeaderName(currentName_);
  if (!keepCurrentHeader_) return;
  if (headerCount_ == headers_.size()) headers_.emplace_back();
  HttpHeader& header = headers_[headerCount_];
  header.name.assign(currentName_);
  header.value.clear();
  header.position = headersSeen_++;
}

// Every Content-Encoding field counts: two fields mean the codings of both,
// in order.
void CHttpParser::EndHeader() {
  if (keepCurrentHeader_) {
    const HttpHeader& header = headers_[headerCount_++];
    if (EqualsNoCase(header.name, "Content-Encoding")) {
      if (!contentCodings_.empty()) contentCodings_ += ',';
      contentCodings_ += header.value;
    }
  }
  ForgetCurrentHeader();
}

void CHttpParser::ForgetCurrentHeader() {
  currentName_ = {};
  nameInPieces_ = false;
  inHeaderValue_ = false;
  keepCurrentHeader_ = false;
}

void CHttpParser::EmptyHeaderSlots(size_t count) {
  for (size_t i = 0; i < std::min(count, headers_.size()); ++i) {
    EmptyWithBuiltRoom(headers_[i].name);
    EmptyWithBuiltRoom(headers_[i].value);
  }
}

// In byte order of the names; of one name written more than once, the first.
void CHttpParser::SortKeptHeaders() {
  if (headerCount_ < 2) return;
  const auto kept = headers_.begin() + static_cast<std::ptrdiff_t>(headerCount_);
  std::sort(headers_.begin(), kept, [](const HttpHeader& a, const HttpHeader& b) {
    return std::tie(a.name, a.position) < std::tie(b.name, b.position);
  });
  const auto unique =
      std::unique(headers_.begin(), kept, [](const HttpHeader& a, const HttpHeader& b) { return a.name == b.name; });
  const size_t distinct = static_cast<size_t>(unique - headers_.begin());
  // A kept header whose value is still being read follows the kept ones.
  if (keepCurrentHeader_ && inHeaderValue_ && distinct != headerCount_)
    std::swap(headers_[distinct], headers_[headerCount_]);
  headerCount_ = distinct;
}

// In byte order of the names, so a later match overwrites an earlier one:
// "Host" sorts before "X-EXHDR-REQUEST-HOST", which sorts before "host".
int CHttpParser::OnHttpHeadersComplete(http_parser*) {
  if (inHeaderValue_) EndHeader();
  SortKeptHeaders();
  for (const HttpHeader& header : GetHeaders()) {
    if (EqualsNoCase(header.name, "Host") || EqualsNoCase(header.name, "X-EXHDR-REQUEST-HOST")) {
      host_ = header.value;
    } else if (EqualsNoCase(header.name, "Content-Type")) {
      if (!analysedContentType_.empty() && analysedContentType_ != header.value) multipartDoubtful_ = true;
      analysedContentType_ = header.value;
      ApplyContentType(AnalyzeContentType(header.value));
    }
  }
  coding_ = ReadContentCoding(contentCodings_);
  hostAuthority_ = SplitAuthority(host_);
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
      multipartDelimiter_ = analysis.delimiter;
      SetBoundary(analysis.delimiter);
      break;
    case ContentTypeAnalysis::Kind::kOther:
      break;
  }
}

void CHttpParser::ReadBodyAsMultipart(std::string_view delimiter) {
  capture_.Clear();
  multipart_ = true;
  multipartDoubtful_ = true;
  multipartDelimiter_ = delimiter;
  if (!SetBoundary(delimiter)) return;
  const std::string_view body = Body();
  Feed(body.data(), body.size(), 0);
}

bool CHttpParser::HasDelimiterMidLine() const {
  if (multipartDelimiter_.empty()) return false;
  const std::string_view body = Body();
  for (size_t at = body.find(multipartDelimiter_); at != std::string_view::npos;
       at = body.find(multipartDelimiter_, at + 1))
    if (at != 0 && body[at - 1] != '\n') return true;
  return false;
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
