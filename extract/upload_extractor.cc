#include "extract/upload_extractor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "diag/log.h"
#include "extract/raw_upload.h"
#include "framework/host_interfaces.h"
#include "parse/http_parser.h"
#include "text/base64.h"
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

// A body that begins, after white space, as a JSON object or array does.
bool LooksLikeJson(std::string_view body) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (body[first] == '{' || body[first] == '[' || body[first] == '"');
}

// The delimiter a body that is not labelled multipart begins with, as
// readers that take the boundary from the body's first line find it: a
// line "--" + boundary (RFC 2046's characters, not only hyphens) followed by
// a part header line. Empty when the body does not begin so.
std::string FirstLineDelimiter(std::string_view body) {
  constexpr std::string_view kBoundaryMarks = "'()+_,-./:=? ";
  constexpr size_t kMaxBoundary = 200;
  if (!StartsWith(body, "--")) return {};
  const size_t lineEnd = body.find('\n');
  if (lineEnd == std::string_view::npos) return {};
  std::string_view line = body.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view boundary = line.substr(2);
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.find_first_not_of('-') == std::string_view::npos)
    return {};
  for (const char c : boundary)
    if (!std::isalnum(static_cast<unsigned char>(c)) && kBoundaryMarks.find(c) == std::string_view::npos) return {};
  const std::string_view next = body.substr(lineEnd + 1, 8);
  return EqualsNoCase(next, "Content-") ? std::string(line) : std::string();
}

// A part's content decoded from its transfer encoding; empty when it has
// none that decodes (base64 that does not decode is judged as sent).
std::vector<uint8_t> DecodeTransfer(std::string_view transferEncoding, std::string_view content) {
  std::string encoding(transferEncoding);
  TrimChars(encoding, " \t");
  if (EqualsNoCase(encoding, "base64")) {
    Base64Decoding decoding = DecodeBase64(content, content.size());
    if (decoding.status == Base64Status::kComplete) return std::move(decoding.bytes);
  } else if (EqualsNoCase(encoding, "quoted-printable")) {
    return DecodeQuotedPrintable(content);
  }
  return {};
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
           u"settings %s, accumulation limit %u, raw upload types %u, decode content encoding %d, sniff bodies %d, "
           u"carrier min bytes %u, true type rule %d, resumable uploads %d",
           path, settings.accumulationLimit, static_cast<uint32_t>(settings.rawUploadTypes.size()),
           settings.decodeContentEncoding, settings.sniffBodies, settings.carrierMinBytes, settings.trueTypeRule,
           settings.resumableUploads);
}

void UploadExtractor::ApplySettings(const WebmailSettings& settings) {
  for (CHttpMailAttachmentBase* analysis : AnalyserList()) analysis->ApplySettings(settings);
  rawUploadTypes_ = settings.rawUploadTypes;
  decodeContentEncoding_ = settings.decodeContentEncoding;
  decodingLimit_ = settings.accumulationLimit;
  sniffBodies_ = settings.sniffBodies;
  trueTypeRule_ = settings.trueTypeRule;
  carrierSettings_.carrierMinBytes = settings.carrierMinBytes;
  carrierSettings_.decodingLimit = settings.accumulationLimit;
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
  parser->GetBody(data, length);

  if (IsRawUpload(*parser, rawUploadTypes_)) {
    AddRawUpload(files, std::string_view(data, length), false);
  } else if (parser->IsMultipart()) {
    AddMultipartFiles(files);
  } else if (const std::string delimiter = FirstLineDelimiter(std::string_view(data, length)); !delimiter.empty()) {
    VORN_LOG(diag::kLevelInfo, kExtractFunction, u"body read as multipart by its first line, judged whole as well");
    parser->ReadBodyAsMultipart(delimiter);
    AddMultipartFiles(files);
  } else if (sniffBodies_) {
    AddUnlabelledFiles(files);
  }
}

// A body no label calls a file: the carriers of a JSON (or JSON-looking) or
// form body, else the body itself when its bytes are a file. A body beyond
// the scan's bounds is judged whole.
void UploadExtractor::AddUnlabelledFiles(FileArray& files) const {
  const char* data = nullptr;
  uint32_t length = 0;
  currentParser_->GetBody(data, length);
  if (length == 0) return;
  const std::string_view body(data, length);
  const std::string* contentType = RequestContentType(*currentParser_);
  const DeclaredText declared = DeclaredTextOf(contentType != nullptr ? *contentType : std::string());
  CarrierScan scan;
  scan.status = ScanStatus::kNotSyntax;
  if (declared.mediaType == "application/x-www-form-urlencoded") {
    scan = ScanFormCarriers(body, carrierSettings_);
  } else if (LooksLikeJson(body)) {
    scan = ScanJsonCarriers(body, carrierSettings_);
  }
  switch (scan.status) {
    case ScanStatus::kRead:
      AddCarrierFiles(files, std::move(scan.files));
      return;
    case ScanStatus::kBeyondBounds:
      VORN_LOG(diag::kLevelInfo, kExtractFunction,
               u"body of %u bytes is beyond the carrier scan's bounds: judged whole", length);
      AddRawUpload(files, body, false);
      return;
    case ScanStatus::kNotSyntax:
      AddCarrierFiles(files, std::move(scan.files));
      break;
  }
  ContentJudgement judgement = JudgeContent(BytesOf(body), declared, 1);
  if (!judgement.isFile) return;
  VORN_LOG(diag::kLevelInfo, kExtractFunction, u"body of %u bytes is a file by its bytes, true type %s", length,
           AnsiToWide(judgement.type.mimeType));
  AddRawUpload(files, body, false);
  if (!files.empty()) files.back().trueType = std::move(judgement.type);
}

void UploadExtractor::AddCarrierFiles(FileArray& files, std::vector<CarrierFile> carriers) const {
  for (CarrierFile& carrier : carriers) {
    if (carrier.bytes.empty()) continue;
    VORN_LOG(diag::kLevelInfo, kExtractFunction, u"carrier file %s of %u bytes, true type %s", AnsiToWide(carrier.name),
             static_cast<uint32_t>(carrier.bytes.size()), AnsiToWide(carrier.type.mimeType));
    files.push_back(UploadedFile::Owning(carrier.name, std::move(carrier.bytes)));
    files.back().partial = carrier.partial;
    files.back().trueType = std::move(carrier.type);
  }
}

// A field part is a file when its content, as decoded, carries one; a
// sibling field (filename, fileName, name, title) names it.
void UploadExtractor::AddMultipartFields(FileArray& files) const {
  const std::vector<CapturedFile>& fields = currentParser_->GetFields();
  std::array<std::string, std::size(kSiblingNames)> siblings;
  for (const CapturedFile& field : fields) {
    const std::optional<size_t> rank = SiblingRank(field.fieldName);
    if (!rank || !siblings[*rank].empty()) continue;
    siblings[*rank] = std::string(PartContent(field).substr(0, kMaxSiblingBytes));
  }
  size_t budget = carrierSettings_.decodingLimit;
  std::vector<CarrierFile> carriers;
  for (const CapturedFile& field : fields) {
    const std::vector<uint8_t> decoded = DecodeTransfer(field.transferEncoding, PartContent(field));
    const std::string_view content =
        decoded.empty() ? PartContent(field)
                        : std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size());
    std::optional<CarrierFile> carrier = ReadCarrier(content, true, carrierSettings_, budget);
    if (!carrier) continue;
    std::string_view sibling;
    for (size_t rank = 0; rank < siblings.size() && sibling.empty(); ++rank)
      if (kSiblingNames[rank] != field.fieldName) sibling = siblings[rank];
    carrier->name = CarrierName(sibling, field.fieldName, carrier->type);
    carriers.push_back(std::move(*carrier));
  }
  AddCarrierFiles(files, std::move(carriers));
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
  // An analyser's collection goes on changing after hand-over: the record
  // keeps its own copy. A collection without a name of its own (or whose
  // name normalised to nothing) still names a file, by the URL's, and is
  // judged like any other; that name is made only then, since it decodes
  // the URL, which most requests never need. Two pointers, which the
  // callback holds without an allocation.
  const FileFoundCallback appending = [this, &files](const std::string&, const std::string& name,
                                                     std::span<const uint8_t> content, uint64_t announcedSize) {
    if (content.empty()) return;
    files.push_back(UploadedFile::Owning(name.empty() ? UploadNameOrFallback(std::string()) : name,
                                         std::vector<uint8_t>(content.begin(), content.end())));
    files.back().announcedSize = announcedSize;
  };
  for (CHttpMailAttachmentBase* analysis : AnalyserList()) {
    const WebmailTaking taking = analysis->AnalyzeRequest(parser, appending);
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

// Every file part, in body order, each under its own name (decoded when its
// transfer encoding is base64 or quoted-printable); a part whose name is
// missing or the placeholder "blob" is still a file. Then the field parts
// whose content is a file. A body that could
// not be read part by part is judged whole as well.
void UploadExtractor::AddMultipartFiles(FileArray& files) const {
  const std::string queryName = QueryFileName();
  for (const CapturedFile& captured : currentParser_->GetFiles()) {
    const std::string_view content = PartContent(captured);
    std::vector<uint8_t> decoded = DecodeTransfer(captured.transferEncoding, content);
    const std::string name = UploadNameOrFallback(captured.name);
    if (!decoded.empty()) {
      files.push_back(UploadedFile::Owning(name, std::move(decoded)));
    } else if (!AddFile(files, name, content.data(), content.size())) {
      continue;
    }
    UploadedFile& file = files.back();
    // A server may store the part under any name it carries, the placeholder
    // "blob" too, or under the name the URL gives it.
    for (const std::string& otherName : captured.otherNames) AddOtherName(file, otherName);
    AddOtherName(file, captured.name);
    AddOtherName(file, queryName);
  }
  if (sniffBodies_) AddMultipartFields(files);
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

std::string_view UploadExtractor::PartContent(const CapturedFile& part) const {
  const char* data = nullptr;
  uint32_t length = 0;
  currentParser_->GetFileContent(part, data, length);
  return data != nullptr ? std::string_view(data, length) : std::string_view();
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
