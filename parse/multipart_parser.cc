#include "parse/multipart_parser.h"

#include "text/text_utils.h"

namespace {

constexpr char kBlanks[] = " \r\t\n";
constexpr std::string_view kBoundaryParameter = "boundary=";
constexpr std::string_view kFileNameParameter = "filename=";

CMultipartParser* OwnerOf(MultipartEngine* engine) { return static_cast<CMultipartParser*>(engine->GetOwner()); }

}  // namespace

// Each entry finds the owner through the engine and calls its notification.
const MultipartCallbacks CMultipartParser::kCallbacks = {
    [](MultipartEngine* e, const char* d, size_t n) { return OwnerOf(e)->OnHeaderField(e, d, n); },
    [](MultipartEngine* e, const char* d, size_t n) { return OwnerOf(e)->OnHeaderValue(e, d, n); },
    [](MultipartEngine* e, const char* d, size_t n) { return OwnerOf(e)->OnPartData(e, d, n); },
    [](MultipartEngine* e) { return OwnerOf(e)->OnPartDataBegin(e); },
    [](MultipartEngine* e) { return OwnerOf(e)->OnHeadersComplete(e); },
    [](MultipartEngine* e) { return OwnerOf(e)->OnPartDataEnd(e); },
    [](MultipartEngine* e) { return OwnerOf(e)->OnBodyEnd(e); },
};

bool CMultipartParser::SetBoundary(std::string_view delimiter) {
  engine_.reset();
  if (delimiter.empty()) return false;
  engine_.reset(MultipartEngine::Create(delimiter, &kCallbacks));
  if (!engine_) return false;
  engine_->SetOwner(this);
  return true;
}

void CMultipartParser::Feed(const char* data, size_t length) {
  if (engine_) engine_->Execute(data, length);
}

int CMultipartParser::OnHeaderField(MultipartEngine*, const char*, size_t) { return 0; }
int CMultipartParser::OnHeaderValue(MultipartEngine*, const char*, size_t) { return 0; }
int CMultipartParser::OnHeadersComplete(MultipartEngine*) { return 0; }
int CMultipartParser::OnPartDataBegin(MultipartEngine*) { return 0; }
int CMultipartParser::OnPartData(MultipartEngine*, const char*, size_t) { return 0; }
int CMultipartParser::OnPartDataEnd(MultipartEngine*) { return 0; }
int CMultipartParser::OnBodyEnd(MultipartEngine*) { return 0; }

ContentTypeAnalysis AnalyzeContentType(std::string_view value) {
  ContentTypeAnalysis analysis;
  Tokenizer tokenizer{value};
  std::string mediaType = NextToken(tokenizer, ';');
  TrimChars(mediaType, kBlanks);
  if (EqualsNoCase(mediaType, "application/octet-stream")) {
    analysis.kind = ContentTypeAnalysis::Kind::kOctetStream;
    return analysis;
  }
  if (!EqualsNoCase(mediaType, "multipart/form-data")) return analysis;
  std::string parameter = NextToken(tokenizer, ';');
  TrimChars(parameter, kBlanks);
  if (!StartsWith(parameter, kBoundaryParameter)) return analysis;
  analysis.kind = ContentTypeAnalysis::Kind::kMultipart;
  analysis.delimiter = "--" + parameter.substr(kBoundaryParameter.size());
  return analysis;
}

std::string ExtractFileName(std::string_view headerValue) {
  const size_t parameter = headerValue.find(kFileNameParameter);
  if (parameter == std::string_view::npos) return {};
  const std::string_view rest = headerValue.substr(parameter + kFileNameParameter.size());
  return std::string(rest.substr(0, rest.find('|')));
}

void MultipartFileCapture::Clear() {
  fileName_.clear();
  headerValue_.clear();
  contentOffset_.reset();
  contentLength_ = 0;
  streamEnd_ = 0;
  complete_ = false;
}

void MultipartFileCapture::OnHeaderField() { ExamineHeaderValue(); }

void MultipartFileCapture::OnHeaderValue(const char* data, size_t length) {
  if (fileName_.empty()) headerValue_.append(data, length);
}

void MultipartFileCapture::OnHeadersComplete() { ExamineHeaderValue(); }

void MultipartFileCapture::ExamineHeaderValue() {
  if (fileName_.empty() && !headerValue_.empty()) {
    fileName_ = ExtractFileName(headerValue_);
    NormalizeFileName(fileName_);
  }
  headerValue_.clear();
}

void MultipartFileCapture::OnPartDataEnd() {
  if (contentOffset_) complete_ = true;
}

bool MultipartFileCapture::GetContentRange(size_t& offset, size_t& length) const {
  if (!contentOffset_) return false;
  offset = *contentOffset_;
  length = contentLength_;
  return true;
}
