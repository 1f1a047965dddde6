#include "host/datamonplugin/policy_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/common/text_file.h"

namespace vorn_host {
namespace {

constexpr char kKeyPrefix[] = "net_protection.web_upload.";
// How much of a refused value a problem quotes.
constexpr size_t kQuotedValueBytes = 40;

struct Position {
  size_t line = 1;
  size_t column = 1;
};

Position PositionOf(const std::string& text, size_t offset) {
  Position position;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else {
      ++position.column;
    }
  }
  return position;
}

// A read-only input stream over NUL-terminated text. RapidJSON's own
// StringStream is copied into each parsing step and written back after it,
// so a handler would read a stale position from it; this one is not.
struct PositionStream {
  using Ch = char;
  const char* head;
  const char* cursor;

  Ch Peek() const { return *cursor; }
  Ch Take() { return *cursor++; }
  size_t Tell() const { return static_cast<size_t>(cursor - head); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }
};

// Finds where the value of `key` in the scope object begins, by reading the
// text once more as events: RapidJSON's document keeps no positions.
class ValueFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueFinder> {
 public:
  ValueFinder(const PositionStream& stream, const std::string& key) : stream_(stream), key_(key) {}

  bool StartObject() { return Enter(); }
  bool EndObject(rapidjson::SizeType) { return Leave(); }
  bool StartArray() { return Enter(); }
  bool EndArray(rapidjson::SizeType) { return Leave(); }
  bool Key(const char* name, rapidjson::SizeType length, bool) {
    const std::string_view keyName(name, length);
    if (depth_ == 1) scopeKey_ = keyName;
    if (depth_ != 2 || scopeKey_ != kPolicyScope || keyName != key_) return true;
    found_ = stream_.Tell();
    return false;
  }
  bool Default() { return true; }

  // The offset just after the key's closing quote; nullopt when not found.
  std::optional<size_t> Found() const { return found_; }

 private:
  bool Enter() {
    ++depth_;
    return true;
  }
  bool Leave() {
    --depth_;
    return true;
  }

  const PositionStream& stream_;
  const std::string& key_;
  int depth_ = 0;
  std::string scopeKey_;
  std::optional<size_t> found_;
};

Position ValuePosition(const std::string& text, const std::string& key) {
  PositionStream stream{text.c_str(), text.c_str()};
  ValueFinder finder(stream, key);
  rapidjson::Reader reader;
  reader.Parse(stream, finder);
  if (!finder.Found()) return {};
  size_t offset = *finder.Found();
  while (offset < text.size() && (std::strchr(" \t\r\n", text[offset]) != nullptr || text[offset] == ':')) ++offset;
  return PositionOf(text, offset);
}

std::string CompactJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

std::string Found(const rapidjson::Value& value) {
  std::string json = CompactJson(value);
  if (json.size() > kQuotedValueBytes) json = json.substr(0, kQuotedValueBytes) + "...";
  return ", found " + json;
}

bool IsPermit(const rapidjson::Value& value) {
  return value.IsBool() || (value.IsInt64() && (value.GetInt64() == 0 || value.GetInt64() == 1));
}

bool IsMebibytes(const rapidjson::Value& value) { return value.IsUint64() && value.GetUint64() <= UINT32_MAX; }

// A white-list entry's problem, empty when it is sound.
std::string WhiteListEntryProblem(const rapidjson::Value& entry) {
  if (!entry.IsObject()) return "is not an object";
  const auto url = entry.FindMember("url");
  if (url == entry.MemberEnd() || !url->value.IsString() || url->value.GetStringLength() == 0)
    return "has no \"url\" text";
  const auto type = entry.FindMember("type");
  if (type != entry.MemberEnd() && !type->value.IsString()) return "has a \"type\" that is not text";
  return {};
}

std::string KindProblem(const PolicyKeyInfo& info, const rapidjson::Value& value) {
  switch (info.kind) {
    case PolicyKind::kBoolean:
      return value.IsBool() ? "" : "expected true or false" + Found(value);
    case PolicyKind::kMebibytes:
      return IsMebibytes(value) ? "" : "expected a whole number of MiB from 0 to 4294967295" + Found(value);
    case PolicyKind::kPermit:
      return IsPermit(value) ? "" : "expected true or false (or 1 or 0)" + Found(value);
    case PolicyKind::kText:
      return value.IsString() ? "" : "expected a text" + Found(value);
    case PolicyKind::kWhiteList:
      if (!value.IsArray()) return "expected an array of {\"url\": ..., \"type\": ...} objects" + Found(value);
      for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
        const std::string problem = WhiteListEntryProblem(value[i]);
        if (!problem.empty()) return "entry " + std::to_string(i + 1) + " " + problem + Found(value[i]);
      }
      return {};
  }
  return {};
}

const PolicyKeyInfo* FindKey(std::string_view key) {
  for (const PolicyKeyInfo& info : PolicyKeys())
    if (key == info.key) return &info;
  return nullptr;
}

PolicyProblem ProblemAt(const std::string& text, const std::string& file, const std::string& key, std::string what) {
  const Position position = ValuePosition(text, key);
  return {file, position.line, position.column, key, std::move(what)};
}

std::optional<PolicyProblem> CheckScope(const std::string& text, const std::string& file,
                                        const rapidjson::Value& scope) {
  for (const auto& member : scope.GetObject()) {
    const std::string key(member.name.GetString(), member.name.GetStringLength());
    const PolicyKeyInfo* info = FindKey(key);
    if (info == nullptr) {
      if (!key.starts_with(kKeyPrefix)) continue;  // settings of other features share the scope
      return ProblemAt(text, file, key, "not a key the module reads (misspelt?)");
    }
    const std::string problem = KindProblem(*info, member.value);
    if (!problem.empty()) return ProblemAt(text, file, key, problem);
  }
  return std::nullopt;
}

void FillEffective(const rapidjson::Value& scope, std::vector<EffectiveSetting>& effective) {
  effective.clear();
  for (const PolicyKeyInfo& info : PolicyKeys()) {
    const auto member = scope.FindMember(info.key);
    if (member == scope.MemberEnd())
      effective.push_back({&info, info.defaultValue, true});
    else
      effective.push_back({&info, CompactJson(member->value), false});
  }
}

}  // namespace

const std::vector<PolicyKeyInfo>& PolicyKeys() {
  static const std::vector<PolicyKeyInfo> keys{
      {"net_protection.web_upload.enabled", PolicyKind::kBoolean, "false"},
      {"net_protection.web_upload.large_file.enabled", PolicyKind::kBoolean, "true"},
      {"net_protection.web_upload.large_file.max_value", PolicyKind::kMebibytes, "50"},
      {"net_protection.web_upload.large_file.permit", PolicyKind::kPermit, "false"},
      {"net_protection.web_upload.white_list.list", PolicyKind::kWhiteList, "[]"},
      {"net_protection.web_upload.dlp.enabled", PolicyKind::kBoolean, "false"},
      {"net_protection.web_upload.log_report.enabled", PolicyKind::kBoolean, "false"},
      {"net_protection.web_upload.message.enabled", PolicyKind::kBoolean, "false"},
      {"net_protection.web_upload.message", PolicyKind::kText, "\"\""},
  };
  return keys;
}

std::string PolicyProblem::Describe() const {
  std::string text = file;
  if (line != 0) text += ":" + std::to_string(line) + ":" + std::to_string(column);
  text += ": ";
  if (!key.empty()) text += key + ": ";
  return text + what;
}

std::optional<PolicyProblem> CheckPolicyText(const std::string& text, const std::string& file,
                                             std::vector<EffectiveSetting>* effective) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError()) {
    const Position position = PositionOf(text, document.GetErrorOffset());
    return PolicyProblem{file, position.line, position.column, "",
                         std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError())};
  }
  if (!document.IsObject()) return PolicyProblem{file, 1, 1, "", "not a JSON object"};
  const auto scope = document.FindMember(kPolicyScope);
  if (scope == document.MemberEnd() || !scope->value.IsObject())
    return PolicyProblem{file, 1, 1, kPolicyScope,
                         "expected an object of settings (without it uploads would not be controlled)"};
  if (std::optional<PolicyProblem> problem = CheckScope(text, file, scope->value)) return problem;
  if (effective != nullptr) FillEffective(scope->value, *effective);
  return std::nullopt;
}

std::optional<PolicyProblem> CheckPolicyFile(const std::string& path, std::vector<EffectiveSetting>* effective) {
  std::string text;
  errno = 0;
  if (!ReadTextFile(path, text))
    return PolicyProblem{path, 0, 0, "", std::string("cannot read: ") + std::strerror(errno)};
  return CheckPolicyText(text, path, effective);
}

}  // namespace vorn_host
