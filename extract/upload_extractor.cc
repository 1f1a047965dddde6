#include "extract/upload_extractor.h"

#include "diag/log.h"
#include "extract/raw_upload.h"
#include "parse/http_parser.h"
#include "text/text_utils.h"

namespace {

constexpr char kBlobName[] = "blob";
constexpr char kFallbackName[] = "upload";
constexpr char16_t kExtractFunction[] = u"UploadExtractor::ExtractFiles";

// Records refuse an empty name or empty content.
void AddFile(FileArray& files, const std::string& name, const uint8_t* data, size_t length, bool partial = false) {
  if (name.empty() || data == nullptr || length == 0) return;
  files.push_back(UploadedFile{name, std::vector<uint8_t>(data, data + length), partial});
}

FileFoundCallback AppendingTo(FileArray& files) {
  return [&files](const std::string&, const std::string& name, const std::vector<uint8_t>& content) {
    AddFile(files, name, content.data(), content.size());
  };
}

// The text after the last '/' of the URL's first `end` bytes, normalised; empty without a '/'.
std::string LastPathSegment(const std::string& url, size_t end) {
  const std::string path = url.substr(0, end);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::string name = path.substr(slash + 1);
  NormalizeFileName(name);
  return name;
}

const char16_t* CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kGzip:
      return u"gzip";
    case ContentCoding::kDeflate:
      return u"deflate";
    case ContentCoding::kIdentity:
      return u"identity";
    case ContentCoding::kUnsupported:
      break;
  }
  return u"unsupported";
}

const char16_t* StatusName(InflateStatus status) {
  switch (status) {
    case InflateStatus::kComplete:
      return u"complete";
    case InflateStatus::kOverLimit:
      return u"past the bound";
    case InflateStatus::kCorrupt:
      return u"corrupt";
    case InflateStatus::kTruncated:
      return u"truncated";
    case InflateStatus::kInProgress:
      break;
  }
  return u"in progress";
}

}  // namespace

void UploadExtractor::LoadSettings() {
  const std::u16string path = WebmailSettingsPath();
  if (path.empty()) return;
  const WebmailSettings settings = ReadWebmailSettings(path);
  ApplySettings(settings);
  VORN_LOG(diag::kLevelInfo, u"UploadExtractor::LoadSettings",
           u"settings %s, accumulation limit %u, raw upload types %u, decode content encoding %d", path,
           settings.accumulationLimit, static_cast<uint32_t>(settings.rawUploadTypes.size()),
           settings.decodeContentEncoding);
}

void UploadExtractor::ApplySettings(const WebmailSettings& settings) {
  std::apply([&settings](auto&... analyser) { (analyser.ApplySettings(settings), ...); }, analysers_);
  rawUploadTypes_ = settings.rawUploadTypes;
  decodeContentEncoding_ = settings.decodeContentEncoding;
  decodingLimit_ = settings.accumulationLimit;
}

void UploadExtractor::ExtractFiles(CHttpParser* parser, FileArray& files) {
  if (parser == nullptr) return;
  currentParser_ = parser;
  const char* data = nullptr;
  uint32_t length = 0;
  switch (ReadBody()) {
    case BodyReading::kAsSent:
      AddRawUpload(files, parser->GetSentBody(), false);
      return;
    case BodyReading::kCutShort:
      parser->GetBody(data, length);
      AddRawUpload(files, length > 0 ? std::string_view(data, length) : parser->GetSentBody(), true);
      return;
    case BodyReading::kReadable:
      break;
  }
  if (AnalysersTake(files)) return;

  if (IsRawUpload(*parser, rawUploadTypes_)) {
    parser->GetBody(data, length);
    AddRawUpload(files, std::string_view(data, length), false);
  } else if (parser->IsMultipart()) {
    // The range stays a view into the request until the name is known.
    parser->GetFileContent(data, length);
    AddFile(files, ResolveUploadName(), reinterpret_cast<const uint8_t*>(data), length);
  }
}

// Decodes a gzip or deflate body within the accumulation bound; any other
// coding, or any coding with decoding switched off, leaves it as sent.
UploadExtractor::BodyReading UploadExtractor::ReadBody() {
  const ContentCoding coding = currentParser_->GetBodyCoding();
  if (coding == ContentCoding::kIdentity) return BodyReading::kReadable;
  const uint32_t sentBytes = static_cast<uint32_t>(currentParser_->GetSentBody().size());
  if (coding == ContentCoding::kUnsupported || !decodeContentEncoding_) {
    VORN_LOG(diag::kLevelInfo, kExtractFunction, u"body of %u bytes in coding %s is not decoded: judged as sent",
             sentBytes, CodingName(coding));
    return BodyReading::kAsSent;
  }
  const InflateStatus status = currentParser_->DecodeBody(decodingLimit_);
  const char* data = nullptr;
  uint32_t length = 0;
  currentParser_->GetBody(data, length);
  VORN_LOG(diag::kLevelInfo, kExtractFunction, u"body of %u bytes in coding %s decoded into %u bytes, %s", sentBytes,
           CodingName(coding), length, StatusName(status));
  return IsCutShort(status) ? BodyReading::kCutShort : BodyReading::kReadable;
}

bool UploadExtractor::AnalysersTake(FileArray& files) {
  return std::apply(
      [this, &files](auto&... analyser) {
        return (analyser.AnalyzeRequest(currentParser_, AppendingTo(files)) || ...);
      },
      analysers_);
}

void UploadExtractor::AddRawUpload(FileArray& files, std::string_view content, bool partial) const {
  AddFile(files, RawUploadName(), reinterpret_cast<const uint8_t*>(content.data()), content.size(), partial);
}

// A raw upload never goes without a name: the resolved one, else the last
// path segment whatever the method, else a fixed one.
std::string UploadExtractor::RawUploadName() const {
  std::string name = ResolveUploadName();
  if (name.empty()) {
    const std::string& url = currentParser_->GetUrl();
    name = LastPathSegment(url, url.find('?'));
  }
  return name.empty() ? kFallbackName : name;
}

// The captured part's own name, unless it is missing or the placeholder
// "blob"; then a "filename" query parameter ("path" too for a "blob" part);
// then, for PUT, the last path segment before the query.
std::string UploadExtractor::ResolveUploadName() const {
  const std::string& candidate = currentParser_->GetFileName();
  const bool isBlob = candidate == kBlobName;
  if (!candidate.empty() && !isBlob) return candidate;

  const std::string& url = currentParser_->GetUrl();
  const bool isPut = currentParser_->GetMethod() == HTTP_PUT;
  const size_t question = url.find('?');
  if (question == std::string::npos) return isPut ? LastPathSegment(url, url.size()) : std::string();

  for (const std::string& piece : SplitByChar(url.substr(question + 1), '&')) {
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = piece.substr(0, equals);
    if (EqualsNoCase(key, "filename") || (isBlob && EqualsNoCase(key, "path"))) {
      std::string name = piece.substr(equals + 1);
      NormalizeFileName(name);
      return name;
    }
  }
  return isPut ? LastPathSegment(url, question) : std::string();
}
