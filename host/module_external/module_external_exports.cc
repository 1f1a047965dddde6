// module.framework.external: the audit report service. A submission, with
// what the host knows of the request (its annotator), is answered once the
// service's writer thread has stored it in the root's audit database (named
// in framework.ini, or VORN_HOST_AUDIT_DATABASE, when the first service
// object is created), or once [audit] wait_ms has passed with the record
// held in memory; the writer writes whatever is held before the process
// exits. A thread the host has told to defer its waits is answered at once
// instead, and the host holds the request's answer until the record is
// stored (VornHostWhenAuditStored), while the thread judges the next one.
// With the PostgreSQL store, that database is the spool an audit shipper
// (host/store/audit_shipper.h) ships to the fleet's shared table.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <utility>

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
// A thread whose submissions do not wait for their commit, and the ticket
// of its last one.
thread_local bool deferWaits = false;
thread_local uint64_t lastTicket = 0;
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
    const std::string root = vorn_host::CurrentRoot();
    writer = new vorn_host::AuditWriter(vorn_host::AuditDatabasePath(root), vorn_host::AuditWriterSettingsOf(root));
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
    vorn_host::PendingAuditRecord record{logType, static_cast<int64_t>(std::time(nullptr)), document, HostContext()};
    if (deferWaits) {
      const uint64_t ticket = writer_.Enqueue(std::move(record));
      if (ticket != 0) lastTicket = ticket;
      if (ticket != 0)
        Answer(*result, 0, "queued");
      else
        Answer(*result, vorn_host::kResultFailed, "the audit queue is full: record dropped");
      RecordObservers().Notify(logType, document, result->code);
      return;
    }
    switch (writer_.Submit(std::move(record))) {
      case vorn_host::AuditSubmitResult::kStored:
        Answer(*result, 0, "stored");
        break;
      case vorn_host::AuditSubmitResult::kHeld:
        Answer(*result, 0, "held in memory, not stored yet");
        break;
      case vorn_host::AuditSubmitResult::kDropped:
        Answer(*result, vorn_host::kResultFailed, "the audit queue is full: record dropped");
        break;
    }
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
  *counters = {counted.queued, counted.stored, counted.failed, counted.dropped, counted.late, counted.held};
}

VORN_HOST_EXPORT void VornHostDeferAuditWaits(int32_t defer) { deferWaits = defer != 0; }

VORN_HOST_EXPORT uint64_t VornHostTakeAuditTicket() { return std::exchange(lastTicket, 0); }

VORN_HOST_EXPORT void VornHostWhenAuditStored(uint64_t ticket, VornAuditStoredFn done, void* context) {
  vorn_host::AuditWriter* started = writer.load();
  if (started == nullptr || ticket == 0) {
    done(context, started != nullptr ? 1 : 0);
    return;
  }
  started->WhenStored(ticket, [done, context](bool stored) { done(context, stored ? 1 : 0); });
}
