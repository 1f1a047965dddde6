#include "host/vorn_host/audit_table.h"

#include <rapidjson/document.h>

#include <time.h>

#include <charconv>
#include <map>

#include "host/vorn_host/commands.h"
#include "host/vorn_host/text_table.h"

namespace vorn_host {
namespace {

// The "fields" array of a record document: each field's "name" and the
// text of its value member (the member after "value_type").
std::map<std::string, std::string> DocumentFields(const std::string& document) {
  std::map<std::string, std::string> fields;
  rapidjson::Document parsed;
  if (parsed.Parse(document.data(), document.size()).HasParseError() || !parsed.IsObject()) return fields;
  const auto array = parsed.FindMember("fields");
  if (array == parsed.MemberEnd() || !array->value.IsArray()) return fields;
  for (const rapidjson::Value& field : array->value.GetArray()) {
    if (!field.IsObject()) continue;
    const auto name = field.FindMember("name");
    if (name == field.MemberEnd() || !name->value.IsString()) continue;
    for (const auto& member : field.GetObject()) {
      const std::string key = member.name.GetString();
      if (key == "name" || key == "value_type") continue;
      if (member.value.IsString()) {
        fields[name->value.GetString()] = std::string(member.value.GetString(), member.value.GetStringLength());
      } else if (member.value.IsInt64()) {
        fields[name->value.GetString()] = std::to_string(member.value.GetInt64());
      }
    }
  }
  return fields;
}

std::string FieldOrDash(const std::map<std::string, std::string>& fields, const std::string& name) {
  const auto found = fields.find(name);
  return found == fields.end() || found->second.empty() ? "-" : found->second;
}

// The module reports 1 for an allowed upload and 0 for a forbidden one.
std::string ResultText(const std::map<std::string, std::string>& fields) {
  const std::string result = FieldOrDash(fields, "result");
  if (result == "1") return "allowed";
  if (result == "0") return "forbidden";
  return result;
}

}  // namespace

void PrintAuditTable(std::ostream& out, const std::vector<AuditRecord>& records) {
  TextTable table(out, {{"id", 4, true},
                        {"received", 19},
                        {"type", 14},
                        {"client", 9},
                        {"result", 9},
                        {"file name", 16},
                        {"size", 8, true},
                        {"rule", 19},
                        {"url"}});
  table.PrintHeader();
  const auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  for (const AuditRecord& record : records) {
    const std::map<std::string, std::string> fields = DocumentFields(record.document);
    table.PrintRow({std::to_string(record.id), LocalTimeText(record.receivedAt), record.logType,
                    orDash(record.context.client), ResultText(fields), FieldOrDash(fields, "file_name"),
                    record.context.fileSize >= 0 ? std::to_string(record.context.fileSize) : "-",
                    orDash(record.context.rule), FieldOrDash(fields, "upload_url")});
  }
}

bool AuditFilter::Keeps(const AuditRecord& record) const {
  if (since && record.receivedAt < *since) return false;
  if (until && record.receivedAt > *until) return false;
  return result.empty() || ResultText(DocumentFields(record.document)) == result;
}

std::optional<int64_t> ParseAuditTime(const std::string& text) {
  if (text.starts_with("@")) {
    int64_t seconds = 0;
    const auto [end, failure] = std::from_chars(text.data() + 1, text.data() + text.size(), seconds);
    if (failure != std::errc() || end != text.data() + text.size() || text.size() == 1) return std::nullopt;
    return seconds;
  }
  struct Form {
    const char* format;
    bool utc;
  };
  constexpr Form kForms[] = {
      {"%Y-%m-%dT%H:%M:%SZ", true}, {"%Y-%m-%d %H:%M:%S", false}, {"%Y-%m-%d %H:%M", false}, {"%Y-%m-%d", false}};
  for (const Form& form : kForms) {
    tm parts{};
    parts.tm_isdst = -1;
    const char* end = strptime(text.c_str(), form.format, &parts);
    if (end == nullptr || *end != '\0') continue;
    const time_t seconds = form.utc ? timegm(&parts) : mktime(&parts);
    if (seconds == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(seconds);
  }
  return std::nullopt;
}

bool ReadAuditRecords(const std::string& databasePath, std::vector<AuditRecord>& records) {
  AuditStore store;
  std::string error;
  bool missing = false;
  records.clear();
  if (store.OpenReadOnly(databasePath, missing, error) ? store.List(records, error) : missing) return true;
  Fail("cannot read the audit records in " + databasePath + ": " + error);
  return false;
}

}  // namespace vorn_host
