#include "extract/upload_extractor.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "diag/log.h"
#include "extract/raw_upload.h"
#include "framework/host_interfaces.h"
#include "parse/http_parser.h"
#include "text/text_utils.h"

namespace {

constexpr char kBlobName[] = "blob";
constexpr char kFallbackName[] = "upload";
constexpr char16_t kExtractFunction[] = u"UploadExtractor::ExtractFiles";

// Records refuse an empty name or empty content. The content stays a view of
// the request body, which outlives the decision.
bool AddFile(FileArray& files, const std::string& name, const char* data, size_t length) {
  if (name.empty() || data == nullptr || length == 0) return false;
  files.push_back(UploadedFile::View(name, reinterpret_cast<const uint8_t*>(data), length));
  return true;
}

// An analyser's collection goes on changing after hand-over: the record keeps
// its own copy. A collection without a name of its own (or whose name
// normalised to nothing) still names a file, by `fallbackName`, and is judged
// like any other.
FileFoundCallback AppendingTo(FileArray& files, std::string fallbackName) {
  return [&files, fallbackName = std::move(fallbackName)](const std::string&, const std::string& name,
                                                          std::span<const uint8_t> content, uint64_t announcedSize) {
    if (content.empty()) return;
    files.push_back(
        UploadedFile::Owning(name.empty() ? fallbackName : name, std::vector<uint8_t>(content.begin(), content.end())));
    files.back().announcedSize = announcedSize;
  };
}

void AddOtherName(UploadedFile& file, const std::string& name) {
  if (name.empty() || name == file.name) return;
  for (const std::string& known : file.otherNames)
    if (known == name) return;
  file.otherNames.push_back(name);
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
           u"settings %s, accumulation limit %u, raw upload types %u, decode content encoding %d, resumable uploads %d",
           path, settings.accumulationLimit, static_cast<uint32_t>(settings.rawUploadTypes.size()),
           settings.decodeContentEncoding, settings.resumableUploads);
}

void UploadExtractor::ApplySettings(const WebmailSettings& settings) {
  for (CHttpMailAttachmentBase* analysis : AnalyserList()) analysis->ApplySettings(settings);
  rawUploadTypes_ = settings.rawUploadTypes;
  decodeContentEncoding_ = settings.decodeContentEncoding;
  decodingLimit_ = settings.accumulationLimit;
}

void UploadExtractor::ExtractFiles(CHttpParser* parser, FileArray& files) {
  if (parser == nullptr) return;
  currentParser_ = parser;
  lastTaker_ = nullptr;
  lastTaking_ = WebmailTaking::kNotTaken;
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
  if (WebmailTakes(parser, files)) return;

  if (IsRawUpload(*parser, rawUploadTypes_)) {
    parser->GetBody(data, length);
    AddRawUpload(files, std::string_view(data, length), false);
  } else if (parser->IsMultipart()) {
    AddMultipartFiles(files);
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

std::array<CHttpMailAttachmentBase*, std::tuple_size_v<UploadExtractor::Analysers>> UploadExtractor::AnalyserList() {
  return std::apply(
      [](auto&... analysis) { return std::array<CHttpMailAttachmentBase*, sizeof...(analysis)>{&analysis...}; },
      analysers_);
}

// The server may store a raw upload under the query's name or the path's:
// the type rule hears both.
void UploadExtractor::AddRawUpload(FileArray& files, std::string_view content, bool partial) const {
  if (!AddFile(files, UploadNameOrFallback(currentParser_->GetFileName()), content.data(), content.size())) return;
  UploadedFile& file = files.back();
  file.partial = partial;
  const std::string& url = currentParser_->GetUrl();
  AddOtherName(file, QueryFileName());
  AddOtherName(file, LastPathSegment(url, std::min(url.find('?'), url.size())));
}

// The first analyser that takes the request settles it, unless the request
// is an announcement that leaves its body to be judged as an upload.
bool UploadExtractor::WebmailTakes(CHttpParser* parser, FileArray& files) {
  const std::string fallbackName = UploadNameOrFallback(std::string());
  for (CHttpMailAttachmentBase* analysis : AnalyserList()) {
    const WebmailTaking taking = analysis->AnalyzeRequest(parser, AppendingTo(files, fallbackName));
    if (taking == WebmailTaking::kNotTaken) continue;
    lastTaker_ = analysis;
    lastTaking_ = taking;
    return taking != WebmailTaking::kAnnouncedBodyAside;
  }
  return false;
}

std::optional<int32_t> UploadExtractor::StandingVerdict() const {
  switch (lastTaking_) {
    case WebmailTaking::kPass:
      return kVerdictAllowed;
    case WebmailTaking::kRefuse:
    case WebmailTaking::kJudge:  // what it handed over made no record
      return kVerdictForbidden;
    default:
      return std::nullopt;
  }
}

void UploadExtractor::RecordVerdict(int32_t verdict) {
  if (lastTaking_ == WebmailTaking::kJudge) lastTaker_->RecordVerdict(verdict);
}

// Every file part, in body order, each under its own name; a part whose name
// is missing or the placeholder "blob" is still a file. A body that could
// not be read part by part is judged whole as well.
void UploadExtractor::AddMultipartFiles(FileArray& files) const {
  const std::string queryName = QueryFileName();
  for (const CapturedFile& captured : currentParser_->GetFiles()) {
    const char* data = nullptr;
    uint32_t length = 0;
    currentParser_->GetFileContent(captured, data, length);
    if (!AddFile(files, UploadNameOrFallback(captured.name), data, length)) continue;
    UploadedFile& file = files.back();
    // The placeholder "blob" names no type: the name resolved from the URL stands for it.
    for (const std::string& name : captured.otherNames)
      if (name != kBlobName) AddOtherName(file, name);
    if (captured.name != kBlobName) AddOtherName(file, captured.name);
    AddOtherName(file, queryName);
  }
  if (currentParser_->IsMultipartDoubtful()) {
    const char* body = nullptr;
    uint32_t bodyLength = 0;
    currentParser_->GetBody(body, bodyLength);
    if (AddFile(files, UploadNameOrFallback(std::string()), body, bodyLength)) AddOtherName(files.back(), queryName);
  }
}

// A part's own name, unless it is missing or the placeholder "blob"; then a
// "filename" query parameter ("path" too for a "blob" part); then, for PUT,
// the last path segment before the query.
std::string UploadExtractor::ResolveUploadName(const std::string& candidate) const {
  const bool isBlob = candidate == kBlobName;
  if (!candidate.empty() && !isBlob) return candidate;

  const std::string& url = currentParser_->GetUrl();
  const bool isPut = currentParser_->GetMethod() == HTTP_PUT;
  const size_t question = url.find('?');
  if (question == std::string::npos) return isPut ? LastPathSegment(url, url.size()) : std::string();

  std::string name;
  const bool found = FindQueryParameter(url, [&](std::string_view key, std::string_view value) {
    if (!EqualsNoCase(key, "filename") && !(isBlob && EqualsNoCase(key, "path"))) return false;
    name = value;
    NormalizeFileName(name);
    return true;
  });
  if (found) return name;
  return isPut ? LastPathSegment(url, question) : std::string();
}

// A file never goes unjudged for want of a name: the resolved one, else the
// URL's last path segment whatever the method, else a fixed one.
std::string UploadExtractor::UploadNameOrFallback(const std::string& candidate) const {
  std::string name = ResolveUploadName(candidate);
  if (!name.empty()) return name;
  const std::string& url = currentParser_->GetUrl();
  name = LastPathSegment(url, std::min(url.find('?'), url.size()));
  return name.empty() ? kFallbackName : name;
}

// The name a "filename" query parameter gives the upload, normalised; empty when none.
std::string UploadExtractor::QueryFileName() const {
  std::string name;
  FindQueryParameter(currentParser_->GetUrl(), [&name](std::string_view key, std::string_view value) {
    if (!EqualsNoCase(key, "filename")) return false;
    name = value;
    NormalizeFileName(name);
    return true;
  });
  return name;
}
