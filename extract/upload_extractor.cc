#include "extract/upload_extractor.h"

#include "diag/log.h"
#include "text/text_utils.h"
#include "parse/http_parser.h"

namespace {

constexpr char kBlobName[] = "blob";
constexpr int kMethodPut = 4;

// Records refuse an empty name or empty content.
void AddFile(FileArray& files, const std::string& name, const uint8_t* data, size_t length) {
  if (name.empty() || data == nullptr || length == 0) return;
  files.push_back(UploadedFile{name, std::vector<uint8_t>(data, data + length)});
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
  } else if (parser->IsMultipart()) {
    parser->GetFileContent(data, length);
  } else {
    return;
  }
  // The range stays a view into the request until the name is known.
  const std::string name = ResolveUploadName();
  AddFile(files, name, reinterpret_cast<const uint8_t*>(data), length);
}

// The captured part's own name, unless it is missing or the placeholder
// "blob"; then a "filename" query parameter ("path" too for a "blob" part);
// then, for PUT, the last path segment before the query.
std::string UploadExtractor::ResolveUploadName() const {
  const std::string& candidate = currentParser_->GetFileName();
  const bool isBlob = candidate == kBlobName;
  if (!candidate.empty() && !isBlob) return candidate;

  const std::string& url = currentParser_->GetUrl();
  const bool isPut = currentParser_->GetMethod() == kMethodPut;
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
