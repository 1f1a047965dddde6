#include "outcome/report_sender.h"

#include "framework/service_access.h"

SubmitResult CReportSender::SubmitLog(const char* logType, const std::string& document) {
  SubmitResult result{};
  IAuditReportService* service = FindService();
  if (service == nullptr) {
    result.code = -1;
    return result;
  }
  service->SubmitLog(&result, logType, document.c_str(), 0);
  return result;
}

IAuditReportService* CReportSender::FindService() {
  if (IAuditReportService* found = service_.load(std::memory_order_acquire)) return found;
  std::lock_guard guard(lookupLock_);
  if (service_.load(std::memory_order_relaxed) == nullptr) {
    const ServiceModule external(kModuleFrameworkExternal);
    service_.store(static_cast<IAuditReportService*>(GetInterface(external, iid::kAuditReportService)),
                   std::memory_order_release);
  }
  return service_.load(std::memory_order_relaxed);
}

CReportSender& ProcessReportSender() {
  static CReportSender sender;
  return sender;
}
