// module.framework.external: the audit report service, which stores every
// record it receives in the root's audit database (named in framework.ini
// when the service is created).

#include <cstdio>
#include <ctime>

#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"
#include "host/module_external/audit_store.h"

namespace {

// Never destroyed, like the service objects the module keeps until exit.
vorn_host::ObserverSlot<VornAuditRecordObserver>& RecordObservers() {
  static auto* const observers = new vorn_host::ObserverSlot<VornAuditRecordObserver>;
  return *observers;
}

class AuditReportService final : public SmartObject<IAuditReportService> {
 public:
  AuditReportService()
      : SmartObject(iid::kAuditReportService), databasePath_(vorn_host::AuditDatabasePath(vorn_host::CurrentRoot())) {}

  void SubmitLog(SubmitResult* result, const char* logType, const char* document, int32_t) override {
    if (result == nullptr) return;
    if (logType == nullptr || document == nullptr) {
      Answer(*result, vorn_host::kResultInvalidArgument, "no log type or document");
      return;
    }
    vorn_host::AuditStore store;
    std::string error;
    if (!store.Open(databasePath_, error) ||
        !store.Append(logType, static_cast<int64_t>(std::time(nullptr)), document, error)) {
      Answer(*result, vorn_host::kResultFailed, error);
    } else {
      Answer(*result, 0, "stored");
    }
    RecordObservers().Notify(logType, document, result->code);
  }

 private:
  static void Answer(SubmitResult& result, int32_t code, const std::string& message) {
    result.code = code;
    std::snprintf(result.msg, sizeof result.msg, "%s", message.c_str());
  }

  const std::string databasePath_;
};

constexpr vorn_host::ObjectFactory kFactories[] = {
    {&iid::kAuditReportService, vorn_host::MakeObject<AuditReportService>},
};

}  // namespace

VORN_HOST_EXPORT int32_t CreateTelvarObject(const GUID* iid, void** out) {
  return vorn_host::CreateFromTable(kFactories, iid, out);
}

VORN_HOST_EXPORT void VornHostObserveAuditRecords(VornAuditRecordObserver observer, void* context) {
  RecordObservers().Set(observer, context);
}
