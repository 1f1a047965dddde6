#include "policy/service_policy_analysis.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "diag/log.h"
#include "framework/text_conversion.h"
#include "platform/library.h"
#include "policy/white_list.h"

namespace {

constexpr char kHostModule[] = "datamonplugin.ext";
constexpr char kServiceEntryName[] = "GetServiceInterface";
constexpr char kScope[] = "client_management";
constexpr char16_t kLogFunction[] = u"CServicePolicyAnalysis::AnalysisPolicy";

constexpr char kKeyEnabled[] = "net_protection.web_upload.enabled";
constexpr char kKeyLargeFileEnabled[] = "net_protection.web_upload.large_file.enabled";
constexpr char kKeyLargeFileMaxValue[] = "net_protection.web_upload.large_file.max_value";
constexpr char kKeyLargeFilePermit[] = "net_protection.web_upload.large_file.permit";
constexpr char kKeyWhiteList[] = "net_protection.web_upload.white_list.list";
constexpr char kKeyDlpEnabled[] = "net_protection.web_upload.dlp.enabled";
constexpr char kKeyLogReportEnabled[] = "net_protection.web_upload.log_report.enabled";
constexpr char kKeyMessageEnabled[] = "net_protection.web_upload.message.enabled";
constexpr char kKeyMessage[] = "net_protection.web_upload.message";

void LogReadFailure(const char* key, const ServiceError& error) {
  const std::u16string message = std::u16string(key, key + std::strlen(key)) + u" failed, code=%d,msg=%s";
  // The host's text is bounded by its record even when it fills all of it.
  const std::string text(error.msg, strnlen(error.msg, sizeof error.msg));
  VORN_LOG(diag::kLevelPolicyFailure, kLogFunction, message.c_str(), error.code, Utf8ToUtf16(text.c_str()));
}

// One read of `key`: a fresh value (false, 0 or an empty string) is handed to
// the host; nullopt, with the failure logged, when the host reports one.
template <typename Value, typename Out>
std::optional<Value> ReadKey(IPolicyService& service,
                             void (IPolicyService::*operation)(ServiceError*, const char*, const char*, Out*, int32_t),
                             const char* key) {
  Value value{};
  // Zeroed so that a host which writes the record only on failure reads as success.
  ServiceError error{};
  (service.*operation)(&error, kScope, key, &value, 0);
  if (error.code != 0) {
    LogReadFailure(key, error);
    return std::nullopt;
  }
  return value;
}

std::optional<bool> ReadBool(IPolicyService& service, const char* key) {
  return ReadKey<bool>(service, &IPolicyService::GetBoolValue, key);
}

std::optional<int64_t> ReadInt64(IPolicyService& service, const char* key) {
  return ReadKey<int64_t>(service, &IPolicyService::GetInt64Value, key);
}

// All bytes of the received text, embedded NULs included.
std::optional<std::string> ReadText(IPolicyService& service,
                                    void (IPolicyService::*operation)(ServiceError*, const char*, const char*,
                                                                      NSFRAMEWORK::ISimpleString*, int32_t),
                                    const char* key) {
  const std::optional<NSFRAMEWORK::SimpleString> text = ReadKey<NSFRAMEWORK::SimpleString>(service, operation, key);
  if (!text) return std::nullopt;
  return text->Text();
}

void ReadBoolSetting(IPolicyService& service, const char* key, const char16_t* successLine, bool& field) {
  const std::optional<bool> value = ReadBool(service, key);
  if (!value) return;
  field = *value;
  VORN_LOG(diag::kLevelInfo, kLogFunction, successLine, *value);
}

// The settings after the master switch, in the host's expected order; a
// failed read leaves its field at the default and the others go on.
void ReadControlSettings(IPolicyService& service, WebUploadPolicy& policy) {
  ReadBoolSetting(service, kKeyLargeFileEnabled, u"net_protection.web_upload.large_file.enabled success, value is %d",
                  policy.large_file_enabled);
  if (const std::optional<int64_t> maxValue = ReadInt64(service, kKeyLargeFileMaxValue)) {
    policy.large_file_max_value = static_cast<uint32_t>(*maxValue);
    VORN_LOG(diag::kLevelInfo, kLogFunction, u"net_protection.web_upload.large_file.max_value success, value is %I64d",
             *maxValue);
  }
  if (const std::optional<int64_t> permit = ReadInt64(service, kKeyLargeFilePermit)) {
    policy.large_file_permit = *permit == 1;
    VORN_LOG(diag::kLevelInfo, kLogFunction, u"net_protection.web_upload.large_file.permit success, value is %I64d",
             *permit);
  }
  if (const std::optional<std::string> whiteList = ReadText(service, &IPolicyService::GetJsonValue, kKeyWhiteList)) {
    ParseWhiteList(*whiteList, policy.white_list_list);
    VORN_LOG(diag::kLevelInfo, kLogFunction, u"net_protection.web_upload.white_list.list success, content is %s",
             Utf8ToUtf16(whiteList->c_str()));
  }
  ReadBoolSetting(service, kKeyDlpEnabled, u"net_protection.web_upload.dlp.enabled success, value is %d",
                  policy.dlp_enabled);
  ReadBoolSetting(service, kKeyLogReportEnabled, u"net_protection.web_upload.log_report.enabled success, value is %d",
                  policy.log_report_enabled);
  ReadBoolSetting(service, kKeyMessageEnabled, u"net_protection.web_upload.message.enabled success, value is %d",
                  policy.message_enabled);
  if (const std::optional<std::string> message = ReadText(service, &IPolicyService::GetStringValue, kKeyMessage)) {
    policy.message = *message;
    VORN_LOG(diag::kLevelInfo, kLogFunction, u"net_protection.web_upload.message success, value is %s",
             Utf8ToUtf16(message->c_str()));
  }
}

// Only a switched-on master switch makes the other settings worth reading.
void ReadSettings(IPolicyService& service, WebUploadPolicy& policy) {
  const std::optional<bool> enabled = ReadBool(service, kKeyEnabled);
  if (!enabled) return;
  policy.enabled = *enabled;
  if (!*enabled) {
    VORN_LOG(
        diag::kLevelInfo, kLogFunction,
        u"net_protection.web_upload.enabled is false, so not control uploadFile, net_protection.web_upload.enabled=%d",
        *enabled);
    return;
  }
  ReadControlSettings(service, policy);
}

}  // namespace

CServicePolicyAnalysis::CServicePolicyAnalysis() : current_(std::make_shared<const WebUploadPolicy>()) {}

void CServicePolicyAnalysis::Init() {
  const platform::LibraryHandle hostModule = platform::FindLoadedModule(kHostModule);
  if (hostModule == nullptr) return;
  serviceEntry_ = reinterpret_cast<GetServiceInterfaceFn>(platform::FindExport(hostModule, kServiceEntryName));
  VORN_LOG(diag::kLevelInfo, u"CServicePolicyAnalysis::Init", u"GetServiceInterface:%d", serviceEntry_ != nullptr);
}

void CServicePolicyAnalysis::AnalysisPolicy() {
  auto policy = std::make_shared<WebUploadPolicy>();
  if (serviceEntry_ != nullptr)
    if (IPolicyService* service = serviceEntry_()) ReadSettings(*service, *policy);
  Publish(std::move(policy));
}

// The replaced snapshot is released after the lock, by the last request holding it.
void CServicePolicyAnalysis::Publish(PolicySnapshot policy) {
  std::lock_guard guard(snapshotLock_);
  enabled_.store(policy->enabled, std::memory_order_release);
  current_.swap(policy);
}

PolicySnapshot CServicePolicyAnalysis::Snapshot() const {
  std::lock_guard guard(snapshotLock_);
  return current_;
}
