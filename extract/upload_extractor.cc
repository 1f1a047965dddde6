#include "extract/upload_extractor.h"

#include <algorithm>
#include <chrono>

#include "diag/log.h"
#include "framework/host_interfaces.h"
#include "text/text_utils.h"
#include "parse/http_parser.h"

namespace {

constexpr char kBlobName[] = "blob";
constexpr char kFallbackName[] = "upload";
constexpr int kMethodPut = 4;

// Records refuse an empty name or empty content. The content stays a view of
// the request body, which outlives the decision.
bool AddFile(FileArray& files, const std::string& name, const char* data, size_t length) {
  if (name.empty() || data == nullptr || length == 0) return false;
  files.push_back(UploadedFile::View(name, reinterpret_cast<const uint8_t*>(data), length));
  return true;
}

// An analyser's collection goes on changing after hand-over: the record keeps its own copy.
FileFoundCallback AppendingTo(FileArray& files) {
  return [&files](const std::string&, const std::string& name, std::span<const uint8_t> content,
                  uint64_t announcedSize) {
    if (name.empty() || content.empty()) return;
    files.push_back(UploadedFile::Owning(name, std::vector<uint8_t>(content.begin(), content.end())));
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

}  // namespace

void UploadExtractor::LoadSettings() {
  const std::u16string path = WebmailSettingsPath();
  if (path.empty()) return;
  const WebmailSettings settings = ReadWebmailSettings(path);
  ApplySettings(settings);
  VORN_LOG(diag::kLevelInfo, u"UploadExtractor::LoadSettings", u"settings %s, accumulation limit %u", path,
           settings.accumulationLimit);
}

void UploadExtractor::ApplySettings(const WebmailSettings& settings) {
  mail163Analysis_.SetHostPattern(settings.mail163Host);
  qqMailAnalysis_.SetHostPatterns(settings.qqMailHosts);
  for (CHttpMailAttachmentBase* analysis : Analysers()) {
    analysis->SetAccumulationLimit(settings.accumulationLimit);
    analysis->SetCollectionTimeout(std::chrono::seconds(settings.collectionTimeoutSeconds));
  }
}

void UploadExtractor::ExtractFiles(CHttpParser* parser, FileArray& files) {
  if (parser == nullptr) return;
  currentParser_ = parser;
  if (WebmailTakes(parser, files)) return;

  const char* data = nullptr;
  uint32_t length = 0;
  if (parser->IsOctetStream()) {
    parser->GetBody(data, length);
    AddFile(files, ResolveUploadName(parser->GetFileName()), data, length);
  } else if (parser->IsMultipart()) {
    AddMultipartFiles(files);
  }
}

// The first analyser that takes the request settles it, unless the request
// is an announcement that leaves its body to be judged as an upload.
bool UploadExtractor::WebmailTakes(CHttpParser* parser, FileArray& files) {
  lastTaker_ = nullptr;
  lastTaking_ = WebmailTaking::kNotTaken;
  for (CHttpMailAttachmentBase* analysis : Analysers()) {
    const WebmailTaking taking = analysis->AnalyzeRequest(parser, AppendingTo(files));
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
  const bool isPut = currentParser_->GetMethod() == kMethodPut;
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
