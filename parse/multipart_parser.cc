#include "parse/multipart_parser.h"

#include <algorithm>
#include <utility>

#include "parse/media_type.h"
#include "text/text_utils.h"

namespace {

constexpr std::string_view kBoundaryName = "boundary";
constexpr char kBlanks[] = " \r\t\n";
constexpr std::string_view kFileNameParameter = "filename";
constexpr std::string_view kExtendedFileNameParameter = "filename*";

CMultipartParser* OwnerOf(MultipartEngine* engine) { return static_cast<CMultipartParser*>(engine->GetOwner()); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view text, std::string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at)
    if (EqualsNoCase(text.substr(at, word.size()), word)) return at;
  return std::string_view::npos;
}

// The boundary as servers that search the value for the word read it: the
// first "boundary" anywhere, the text after the next '=', up to a closing
// quote or to ',' or ';'. Empty when there is none.
std::string SearchedBoundary(std::string_view value) {
  const size_t word = FindNoCase(value, kBoundaryName);
  if (word == std::string_view::npos) return {};
  const size_t equals = value.find('=', word);
  if (equals == std::string_view::npos) return {};
  std::string rest(value.substr(equals + 1));
  TrimChars(rest, kBlanks);
  if (!rest.empty() && rest.front() == '"') return rest.substr(1, rest.find('"', 1) - 1);
  std::string boundary = rest.substr(0, rest.find_first_of(",;"));
  TrimChars(boundary, kBlanks);
  return boundary;
}

void AddName(std::vector<std::string>& names, std::string name) {
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
}

std::string Normalized(std::string name) {
  NormalizeFileName(name);
  return name;
}

// Adds the names one Content-Disposition field gives its part; `extended`
// and `plain` receive the first RFC 8187 and plain name, normalised. True
// when the field has a file-name parameter.
bool ReadFileNames(const ParameterizedValue& disposition, CapturedFile& file, std::string& extended,
                   std::string& plain) {
  bool named = false;
  std::string continued;  // filename*0, filename*1, ... joined in the order written
  for (const HeaderParameter& parameter : disposition.parameters) {
    if (!StartsWithNoCase(parameter.name, kFileNameParameter)) continue;
    named = true;
    std::string value = parameter.value;
    const bool extendedValue = parameter.name.back() == '*';
    if (extendedValue) DecodeExtendedValue(parameter.value, value);
    if (EqualsNoCase(parameter.name, kFileNameParameter)) {
      // Browsers write a backslash as it is (a full client path, from some),
      // and many servers read it so: the name shown keeps it, and the
      // reading with quoted-pairs resolved is one more name.
      std::string written(parameter.written);
      if (plain.empty()) plain = Normalized(written);
      AddName(file.otherNames, Normalized(written));
    } else if (EqualsNoCase(parameter.name, kExtendedFileNameParameter)) {
      if (extended.empty()) extended = Normalized(value);
    } else {
      continued += value;
    }
    AddName(file.otherNames, Normalized(value));
    AddName(file.otherNames, std::move(value));
  }
  if (!continued.empty()) {
    if (plain.empty()) plain = Normalized(continued);
    AddName(file.otherNames, Normalized(continued));
    AddName(file.otherNames, std::move(continued));
  }
  return named;
}

}  // namespace

// Each entry finds the owner through the engine and calls its notification.
const MultipartCallbacks CMultipartParser::kCallbacks = {
    [](MultipartEngine* e, const char* d, size_t n) { return OwnerOf(e)->OnHeaderField(e, d, n); },
    [](MultipartEngine* e, const char* d, size_t n) { return OwnerOf(e)->OnHeaderValue(e, d, n); },
    [](MultipartEngine* e, const char* d, size_t n) { return OwnerOf(e)->DeliverPartData(e, d, n); },
    [](MultipartEngine* e) {
      OwnerOf(e)->CloseNestedBelow(e);
      return OwnerOf(e)->OnPartDataBegin(e);
    },
    [](MultipartEngine* e) { return OwnerOf(e)->OnHeadersComplete(e); },
    [](MultipartEngine* e) {
      OwnerOf(e)->CloseNestedBelow(e);
      return OwnerOf(e)->OnPartDataEnd(e);
    },
    [](MultipartEngine* e) { return OwnerOf(e)->OnBodyEnd(e); },
    [](MultipartEngine* e) { return OwnerOf(e)->OnMalformedHeader(e); },
};

bool CMultipartParser::SetBoundary(std::string_view delimiter) {
  for (Level& level : levels_) level = Level{};
  sawDelimiterPrefixLine_ = false;
  if (delimiter.empty()) return false;
  Level& top = levels_[0];
  top.engine.reset(MultipartEngine::Create(delimiter, &kCallbacks));
  if (!top.engine) return false;
  top.engine->SetOwner(this);
  return true;
}

void CMultipartParser::Feed(const char* data, size_t length, size_t offset) {
  if (levels_[0].engine) Execute(levels_[0], data, length, offset);
}

size_t CMultipartParser::Execute(Level& level, const char* data, size_t length, size_t offset) {
  level.fedStart = data;
  level.fedLength = length;
  level.fedOffset = offset;
  const size_t consumed = level.engine->Execute(data, length);
  if (level.engine && level.engine->SawDelimiterPrefixLine()) sawDelimiterPrefixLine_ = true;
  return consumed;
}

bool CMultipartParser::OpenNested(MultipartEngine* engine, std::string_view delimiter) {
  const uint8_t depth = engine->Depth();
  if (depth >= kMaxNesting || delimiter.empty()) return false;
  Level& nested = levels_[depth + 1];
  nested = Level{};
  nested.engine.reset(MultipartEngine::Create(delimiter, &kCallbacks));
  if (!nested.engine) return false;
  nested.engine->SetOwner(this);
  nested.engine->SetDepth(static_cast<uint8_t>(depth + 1));
  return true;
}

void CMultipartParser::CloseNestedBelow(MultipartEngine* engine) {
  for (size_t depth = engine->Depth() + 1u; depth <= kMaxNesting; ++depth) levels_[depth] = Level{};
}

// A piece lies in the bytes being fed to its level, or is held-back bytes the
// engine lends from its look-behind: those are the bytes that came just
// before the ones being fed.
int CMultipartParser::DeliverPartData(MultipartEngine* engine, const char* data, size_t length) {
  const uint8_t depth = engine->Depth();
  const Level& level = levels_[depth];
  const auto begin = reinterpret_cast<uintptr_t>(level.fedStart);
  const auto at = reinterpret_cast<uintptr_t>(data);
  const bool inFed = at >= begin && at - begin <= level.fedLength && length <= level.fedLength - (at - begin);
  const size_t offset = inFed ? level.fedOffset + (at - begin) : level.fedOffset - std::min(length, level.fedOffset);
  const int result = OnPartData(engine, data, length, offset);
  if (result == 0 && depth < kMaxNesting && levels_[depth + 1].engine && length != 0)
    Execute(levels_[depth + 1], data, length, offset);
  return result;
}

int CMultipartParser::OnHeaderField(MultipartEngine*, const char*, size_t) { return 0; }
int CMultipartParser::OnHeaderValue(MultipartEngine*, const char*, size_t) { return 0; }
int CMultipartParser::OnHeadersComplete(MultipartEngine*) { return 0; }
int CMultipartParser::OnPartDataBegin(MultipartEngine*) { return 0; }
int CMultipartParser::OnPartData(MultipartEngine*, const char*, size_t, size_t) { return 0; }
int CMultipartParser::OnPartDataEnd(MultipartEngine*) { return 0; }
int CMultipartParser::OnBodyEnd(MultipartEngine*) { return 0; }
int CMultipartParser::OnMalformedHeader(MultipartEngine*) { return 0; }

ContentTypeAnalysis AnalyzeContentType(std::string_view value) {
  ContentTypeAnalysis analysis;
  const ParameterizedValue parsed = ParseParameterizedValue(value);
  if (parsed.TypeIs("application/octet-stream")) {
    analysis.kind = ContentTypeAnalysis::Kind::kOctetStream;
    return analysis;
  }
  if (!parsed.TopLevelTypeIs("multipart")) return analysis;
  const std::string searched = SearchedBoundary(value);
  const HeaderParameter* boundary = parsed.Find(kBoundaryName);
  if (boundary == nullptr && searched.empty()) return analysis;
  analysis.kind = ContentTypeAnalysis::Kind::kMultipart;
  analysis.delimiter = "--" + (boundary != nullptr ? boundary->value : searched);
  bool twoBoundaries = boundary == nullptr || searched != boundary->value;
  for (const HeaderParameter& parameter : parsed.parameters)
    if (boundary != nullptr && EqualsNoCase(parameter.name, kBoundaryName) && parameter.value != boundary->value)
      twoBoundaries = true;
  analysis.doubtful = parsed.malformed || twoBoundaries;
  return analysis;
}

void MultipartFileCapture::Clear() {
  files_.clear();
  fields_.clear();
  for (uint8_t depth = 0; depth < levelsUsed_; ++depth) parts_[depth] = PartState{};
  levelsUsed_ = 0;
  doubtful_ = false;
  partFound_ = false;
}

const std::string& MultipartFileCapture::FirstFileName() const {
  static const std::string kNone;
  return files_.empty() ? kNone : files_.front().name;
}

void MultipartFileCapture::OnPartDataBegin(uint8_t depth) {
  if (depth >= kLevels) return;
  partFound_ = true;
  PartState& part = Level(depth);
  const size_t strictFile = part.strictFile;
  const size_t contentEnd = part.contentEnd;
  part = PartState{};
  part.strictFile = strictFile;
  part.contentEnd = contentEnd;
  // A body nested in this part begins afresh.
  for (size_t below = depth + 1u; below < levelsUsed_; ++below) parts_[below] = PartState{};
}

void MultipartFileCapture::OnHeaderField(uint8_t depth, const char* data, size_t length) {
  if (depth >= kLevels) return;
  PartState& part = Level(depth);
  if (part.inValue) FinishHeader(part);
  if (part.field.size() + length > kMaxHeaderBytes) {
    part.overflow = true;
    return;
  }
  part.field.append(data, length);
}

void MultipartFileCapture::OnHeaderValue(uint8_t depth, const char* data, size_t length) {
  if (depth >= kLevels) return;
  PartState& part = Level(depth);
  part.inValue = true;
  if (part.value.size() + length > kMaxHeaderBytes) {
    part.overflow = true;
    return;
  }
  part.value.append(data, length);
}

void MultipartFileCapture::OnMalformedHeader(uint8_t depth) {
  if (depth >= kLevels) return;
  PartState& part = Level(depth);
  if (part.inValue) FinishHeader(part);
  part.field.clear();
  part.malformed = true;
}

void MultipartFileCapture::FinishHeader(PartState& part) {
  if (part.inValue) {
    if (EqualsNoCase(part.field, "Content-Disposition")) {
      if (part.dispositions.size() < kMaxDispositions) {
        part.dispositions.push_back(std::move(part.value));
      } else {
        part.overflow = true;
      }
    } else if (EqualsNoCase(part.field, "Content-Type") && part.contentType.empty()) {
      part.contentType = std::move(part.value);
    } else if (EqualsNoCase(part.field, "Content-Transfer-Encoding") && part.transferEncoding.empty()) {
      part.transferEncoding = std::move(part.value);
    }
  }
  part.field.clear();
  part.value.clear();
  part.inValue = false;
}

std::string MultipartFileCapture::OnHeadersComplete(uint8_t depth, bool mayDescend) {
  if (depth >= kLevels) return {};
  PartState& part = Level(depth);
  FinishHeader(part);
  CapturedFile file;
  std::string extended;
  std::string plain;
  bool isFile = part.malformed || part.overflow;
  for (const std::string& value : part.dispositions) {
    const ParameterizedValue disposition = ParseParameterizedValue(value);
    if (ReadFileNames(disposition, file, extended, plain) || disposition.malformed ||
        FindNoCase(value, kFileNameParameter) != std::string_view::npos)
      isFile = true;
    const HeaderParameter* name = disposition.Find("name");
    if (name != nullptr && file.fieldName.empty()) file.fieldName = name->value;
  }
  file.name = !extended.empty() ? extended : plain;
  std::erase(file.otherNames, file.name);
  file.transferEncoding = part.transferEncoding;

  std::string nestedDelimiter;
  const ParameterizedValue contentType = ParseParameterizedValue(part.contentType);
  const HeaderParameter* boundary = contentType.Find(kBoundaryName);
  if (contentType.TopLevelTypeIs("multipart") && boundary != nullptr && !boundary->value.empty()) {
    // Too deep to descend: what the part holds is judged as one file.
    if (mayDescend) {
      nestedDelimiter = "--" + boundary->value;
    } else {
      isFile = true;
    }
  } else if (!part.contentType.empty()) {
    isFile = true;
  }
  if (isFile) {
    part.file = Keep(files_, kMaxFiles, std::move(file));
  } else if (nestedDelimiter.empty()) {
    part.fieldPart = Keep(fields_, kMaxFields, std::move(file));
  }
  return nestedDelimiter;
}

void MultipartFileCapture::OnNestedBodyUnread(uint8_t depth) {
  if (depth >= kLevels) return;
  PartState& part = Level(depth);
  if (part.file == kNoFile) part.file = Keep(files_, kMaxFiles, CapturedFile{});
}

void MultipartFileCapture::OnPartDataEnd(uint8_t depth, bool afterCrLf, bool bodyUsesCrLf) {
  if (depth >= kLevels) return;
  PartState& part = Level(depth);
  if (part.strictFile != kNoFile && afterCrLf) {
    CapturedFile& strict = files_[part.strictFile];
    if (part.contentEnd > strict.offset) strict.length = std::max(strict.length, part.contentEnd - strict.offset);
    part.strictFile = kNoFile;
  }
  if (!afterCrLf && bodyUsesCrLf && part.file != kNoFile && part.hasContent && part.strictFile == kNoFile) {
    CapturedFile copy = files_[part.file];
    part.strictFile = Keep(files_, kMaxFiles, std::move(copy));
  }
  part.file = kNoFile;
  part.fieldPart = kNoFile;
}

size_t MultipartFileCapture::Keep(std::vector<CapturedFile>& kept, size_t most, CapturedFile part) {
  if (kept.size() >= most) {
    doubtful_ = true;
    return kNoFile;
  }
  kept.push_back(std::move(part));
  return kept.size() - 1;
}
