#include "extract/upload_extractor.h"

#include <algorithm>

#include "diag/log.h"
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
  return [&files](const std::string&, const std::string& name, const std::vector<uint8_t>& content) {
    if (name.empty() || content.empty()) return;
    files.push_back(UploadedFile::Owning(name, content));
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
  mail163Analysis_.SetAccumulationLimit(settings.accumulationLimit);
  qqMailAnalysis_.SetHostPatterns(settings.qqMailHosts);
  qqMailAnalysis_.SetAccumulationLimit(settings.accumulationLimit);
}

void UploadExtractor::ExtractFiles(CHttpParser* parser, FileArray& files) {
  if (parser == nullptr) return;
  currentParser_ = parser;
  if (mail163Analysis_.AnalyzeRequest(parser, AppendingTo(files))) return;
  if (qqMailAnalysis_.AnalyzeRequest(parser, AppendingTo(files))) return;

  const char* data = nullptr;
  uint32_t length = 0;
  if (parser->IsOctetStream()) {
    parser->GetBody(data, length);
    AddFile(files, ResolveUploadName(parser->GetFileName()), data, length);
  } else if (parser->IsMultipart()) {
    AddMultipartFiles(files);
  }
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
