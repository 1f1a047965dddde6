#include "outcome/web_upload_report.h"

#include <chrono>

#include "diag/log.h"
#include "framework/text_conversion.h"
#include "json/vorn_json.h"
#include "outcome/report_sender.h"

namespace {

constexpr char kWebUploadLogType[] = "web_upload_log";

// "value_type" names the kind of the field's value member.
constexpr int kValueTypeString = 0;
constexpr int kValueTypeInteger = 2;
constexpr int kValueTypeInt64 = 10;

rapidjson::Value Field(const char* name, int valueType, const char* valueMember, rapidjson::Value value,
                       rapidjson::Value::AllocatorType& allocator) {
  rapidjson::Value field(rapidjson::kObjectType);
  field.AddMember("name", rapidjson::StringRef(name), allocator);
  field.AddMember("value_type", valueType, allocator);
  field.AddMember(rapidjson::StringRef(valueMember), value, allocator);
  return field;
}

rapidjson::Value StringField(const char* name, const std::string& text, rapidjson::Value::AllocatorType& allocator) {
  rapidjson::Value value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
  return Field(name, kValueTypeString, "single_string", std::move(value), allocator);
}

}  // namespace

int64_t CurrentUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string CWebUploadReport::BuildDocument() const {
  CVornJsonWrite root;
  auto& allocator = root.GetMyAllocator();
  rapidjson::Value fields(rapidjson::kArrayType);
  fields.PushBack(Field("report_time", kValueTypeInt64, "single_int64", rapidjson::Value(currentTime()), allocator),
                  allocator);
  fields.PushBack(StringField("file_name", fileName, allocator), allocator);
  fields.PushBack(StringField("upload_url", url, allocator), allocator);
  fields.PushBack(StringField("send_way", "web_upload", allocator), allocator);
  fields.PushBack(Field("result", kValueTypeInteger, "single_integer", rapidjson::Value(result ? 1 : 0), allocator),
                  allocator);
  // The record is a list of typed fields: the true type is one more after the five.
  if (!fileType.empty()) fields.PushBack(StringField("file_type", fileType, allocator), allocator);
  root.AddObject("fields", fields);
  return root.GetJson();
}

void CWebUploadReport::Report() const {
  const std::string document = Utf16ToUtf8(Cp936ToUtf16(BuildDocument().c_str()).c_str());
  const SubmitResult submitted = ProcessReportSender().SubmitLog(kWebUploadLogType, document);
  VORN_LOG(diag::kLevelInfo, u"CWebUploadReport::Report", u"reportlog is:%s, detail:%s",
           submitted.code == 0 ? u"success" : u"fail", Utf8ToUtf16(document.c_str()));
}
