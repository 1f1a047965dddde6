// module.framework.external: the audit report service. A submission is
// queued with what the host knows of the request (its annotator) and
// answered at once; the service's writer thread stores the records in the
// root's audit database (named in framework.ini, or VORN_HOST_AUDIT_DATABASE,
// when the first service object is created) and writes whatever is queued
// before the process exits. With the PostgreSQL store, that database is the
// spool an audit shipper (host/store/audit_shipper.h) ships to the fleet's
// shared table.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"
#include "host/module_external/audit_store.h"
#include "host/module_external/audit_writer.h"
#include "host/store/audit_shipper.h"
#include "host/store/store_settings.h"

namespace {

// Never destroyed, like the service objects the module keeps until exit.
vorn_host::ObserverSlot<VornAuditRecordObserver>& RecordObservers() {
  static auto* const observers = new vorn_host::ObserverSlot<VornAuditRecordObserver>;
  return *observers;
}

struct Annotator {
  std::mutex lock;
  VornAuditAnnotator function = nullptr;
  void* context = nullptr;
};
Annotator& AuditAnnotator() {
  static auto* const annotator = new Annotator;
  return *annotator;
}

vorn_host::AuditContext HostContext() {
  Annotator& annotator = AuditAnnotator();
  VornAuditAnnotation annotation{nullptr, nullptr, -1, nullptr, nullptr};
  {
    std::lock_guard guard(annotator.lock);
    if (annotator.function != nullptr) annotator.function(annotator.context, &annotation);
  }
  const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  return {text(annotation.client), text(annotation.destination), annotation.fileSize, text(annotation.rule),
          text(annotation.headDigest)};
}

// One writer for the process, started with the first service object; it
// stops, writing what is queued, when the process exits.
std::atomic<vorn_host::AuditWriter*> writer = nullptr;
std::atomic<vorn_host::AuditShipper*> shipper = nullptr;
std::once_flag writerStarted;

void StopWriter() { writer.load()->Stop(); }
void StopShipper() { shipper.load()->Stop(); }

// The shipper of the PostgreSQL store, or none. Settings it cannot use are
// logged: the records stay in the local store. A database the host named
// instead (the store of replayed requests) is never shipped: only real
// uploads belong in the fleet's audit.
void StartShipper(const std::string& spoolPath) {
  const char* chosen = std::getenv(vorn_host::kAuditDatabaseVariable);
  if (chosen != nullptr && *chosen != '\0') return;
  vorn_host::StoreSettings settings;
  std::string error;
  if (!vorn_host::LoadStoreSettings(vorn_host::CurrentRoot(), settings, error)) {
    std::cerr << "vorn-host: audit records stay in " << spoolPath << ": " << error << std::endl;
    return;
  }
  if (settings.backend != vorn_host::StoreBackend::kPostgresql) return;
  shipper = new vorn_host::AuditShipper(spoolPath, settings.dsn, settings.nodeName);
  std::atexit(StopShipper);  // runs after StopWriter, registered later, has stored the last records
}

// Started when the library is loaded, so that records an earlier run left
// in the spool (a crash, the database away) are shipped without waiting
// for a new one. Its exit handler, registered before the writer's, runs
// after it.
const bool shipperStarted = (StartShipper(vorn_host::AuditDatabasePath(vorn_host::CurrentRoot())), true);

vorn_host::AuditWriter& Writer() {
  std::call_once(writerStarted, [] {
    writer = new vorn_host::AuditWriter(vorn_host::AuditDatabasePath(vorn_host::CurrentRoot()));
    std::atexit(StopWriter);
  });
  return *writer.load();
}

class AuditReportService final : public SmartObject<IAuditReportService> {
 public:
  AuditReportService() : SmartObject(iid::kAuditReportService), writer_(Writer()) {}

  void SubmitLog(SubmitResult* result, const char* logType, const char* document, int32_t) override {
    if (result == nullptr) return;
    if (logType == nullptr || document == nullptr) {
      Answer(*result, vorn_host::kResultInvalidArgument, "no log type or document");
      return;
    }
    if (writer_.Submit({logType, static_cast<int64_t>(std::time(nullptr)), document, HostContext()}))
      Answer(*result, 0, "queued");
    else
      Answer(*result, vorn_host::kResultFailed, "the audit queue is full: record dropped");
    RecordObservers().Notify(logType, document, result->code);
  }

 private:
  static void Answer(SubmitResult& result, int32_t code, const std::string& message) {
    result.code = code;
    std::snprintf(result.msg, sizeof result.msg, "%s", message.c_str());
  }

  vorn_host::AuditWriter& writer_;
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

VORN_HOST_EXPORT void VornHostAnnotateAuditRecords(VornAuditAnnotator annotator, void* context) {
  Annotator& slot = AuditAnnotator();
  std::lock_guard guard(slot.lock);
  slot.function = annotator;
  slot.context = context;
}

VORN_HOST_EXPORT void VornHostFlushAuditRecords() {
  if (vorn_host::AuditWriter* started = writer.load()) started->Flush();
}

VORN_HOST_EXPORT void VornHostAuditShipping(VornAuditShipping* shipping) {
  if (shipping == nullptr) return;
  *shipping = {};
  vorn_host::AuditShipper* started = shipper.load();
  if (started == nullptr) return;
  const vorn_host::AuditShippingCounters counted = started->Counters();
  *shipping = {1, counted.connected ? 1 : 0, counted.shipped, counted.duplicates, counted.failures};
}

VORN_HOST_EXPORT void VornHostAuditCounters(VornAuditCounters* counters) {
  if (counters == nullptr) return;
  vorn_host::AuditWriter* started = writer.load();
  const vorn_host::AuditWriterCounters counted =
      started != nullptr ? started->Counters() : vorn_host::AuditWriterCounters{};
  *counters = {counted.queued, counted.stored, counted.failed, counted.dropped};
}
