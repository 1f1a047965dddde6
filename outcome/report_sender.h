#pragma once
// Hands audit records to the framework's audit report service in
// "module.framework.external". One sender per process; it looks the service
// up at every submission until it has been found once, then keeps it until
// the process ends.

#include <atomic>
#include <mutex>
#include <string>

#include "framework/framework_interfaces.h"

class CReportSender {
 public:
  CReportSender() = default;
  CReportSender(const CReportSender&) = delete;
  CReportSender& operator=(const CReportSender&) = delete;

  // The service's answer; code -1 when the service is not available.
  SubmitResult SubmitLog(const char* logType, const std::string& document);

 private:
  IAuditReportService* FindService();

  std::mutex lookupLock_;
  // Read without the lock once set; holds one reference for the process's life.
  std::atomic<IAuditReportService*> service_{nullptr};
};

// The process's sender, created at the first report.
CReportSender& ProcessReportSender();
