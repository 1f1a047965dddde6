#include "host/runtime/service_observers.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>

#include "host/common/observer_hooks.h"

namespace vorn_host {
namespace {

thread_local ThreadObservation* currentObservation = nullptr;

// The export `name` of the library at `path` when that library is loaded;
// null otherwise. The handle stays open, like the library itself.
void* LoadedExport(const std::string& path, const char* name) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void* LoadedExport(const std::string& directory, const char* fileName, const char* name) {
  return LoadedExport((std::filesystem::path(directory) / fileName).string(), name);
}

// The observers the services call; each passes on to the calling thread's collection.
void OnLogLine(void*, int32_t, const char* line) {
  if (currentObservation != nullptr && line != nullptr) currentObservation->Builder().OnLogLine(line);
}
void OnAuditRecord(void*, const char* logType, const char* document, int32_t resultCode) {
  if (currentObservation != nullptr) currentObservation->Builder().OnAuditRecord(logType, document, resultCode);
}
void OnPopup(void*, int32_t windowId, const char* title, const char* content) {
  if (currentObservation != nullptr) currentObservation->Builder().OnPopup(windowId, title, content);
}

void OnDispatchFault(void*, int32_t fault) {
  if (currentObservation != nullptr) currentObservation->Builder().OnDispatchFault(fault);
}

// The audit record is submitted after the decision's lines: the file that
// decided so far is the one the record is about.
void Annotate(void*, VornAuditAnnotation* annotation) {
  if (currentObservation == nullptr || annotation == nullptr) return;
  thread_local std::string rule;
  thread_local std::string headDigest;
  annotation->client = currentObservation->Client().c_str();
  annotation->destination = currentObservation->Destination().c_str();
  const RequestOutcome& sofar = currentObservation->Builder().SoFar();
  if (sofar.files.empty()) return;
  annotation->fileSize = sofar.files.back().size;
  rule = RuleName(sofar.files.back().rule);
  headDigest = sofar.files.back().headDigest;
  annotation->rule = rule.c_str();
  annotation->headDigest = headDigest.c_str();
}

// The framework libraries are loaded globally, so their exports are found
// without their handles.
template <typename Function>
Function GlobalExport(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void ObserveFrameworkServices(const std::string& directory) {
  if (auto hook =
          reinterpret_cast<VornObserveLogLinesFn>(LoadedExport(directory, "module.base", kObserveLogLinesExport)))
    hook(&OnLogLine, nullptr);
  if (auto hook = reinterpret_cast<VornObserveAuditRecordsFn>(
          LoadedExport(directory, "module.framework.external", kObserveAuditRecordsExport)))
    hook(&OnAuditRecord, nullptr);
  if (auto hook =
          reinterpret_cast<VornObservePopupsFn>(LoadedExport(directory, "module.popwinmgr", kObservePopupsExport)))
    hook(&OnPopup, nullptr);
  if (auto hook = reinterpret_cast<VornAnnotateAuditRecordsFn>(
          LoadedExport(directory, "module.framework.external", kAnnotateAuditRecordsExport)))
    hook(&Annotate, nullptr);
}

void ObserveDispatchEngine(const std::string& enginePath) {
  if (auto hook = reinterpret_cast<VornObserveDispatchFaultsFn>(LoadedExport(enginePath, kObserveDispatchFaultsExport)))
    hook(&OnDispatchFault, nullptr);
}

void FlushAuditRecords() {
  if (auto flush = GlobalExport<VornFlushAuditRecordsFn>(kFlushAuditRecordsExport)) flush();
}

void ReopenFrameworkLogs() {
  if (auto reopen = GlobalExport<VornReopenLogFilesFn>(kReopenLogFilesExport)) reopen();
}

namespace {
void HoldFrameworkLogLines(bool hold) {
  // Asked per request: looked up once, after the framework is loaded.
  static const auto hook = GlobalExport<VornHoldLogLinesFn>(kHoldLogLinesExport);
  if (hook != nullptr) hook(hold ? 1 : 0);
}
}  // namespace

HeldLogLines::HeldLogLines() { HoldFrameworkLogLines(true); }
HeldLogLines::~HeldLogLines() { HoldFrameworkLogLines(false); }

void DeferAuditWaits(bool defer) {
  // Asked per request: looked up once, after the framework is loaded.
  static const auto hook = GlobalExport<VornDeferAuditWaitsFn>(kDeferAuditWaitsExport);
  if (hook != nullptr) hook(defer ? 1 : 0);
}

uint64_t TakeAuditTicket() {
  static const auto take = GlobalExport<VornTakeAuditTicketFn>(kTakeAuditTicketExport);
  return take != nullptr ? take() : 0;
}

void WhenAuditStored(uint64_t ticket, std::function<void(bool stored)> done) {
  static const auto when = GlobalExport<VornWhenAuditStoredFn>(kWhenAuditStoredExport);
  if (when == nullptr || ticket == 0) return done(true);
  // The callback owns the copy until it is called, once.
  auto* owned = new std::function<void(bool)>(std::move(done));
  when(
      ticket,
      [](void* context, int32_t stored) {
        const std::unique_ptr<std::function<void(bool)>> call(static_cast<std::function<void(bool)>*>(context));
        (*call)(stored != 0);
      },
      owned);
}

AuditCounts CountAuditRecords() {
  VornAuditCounters counters{};
  if (auto count = GlobalExport<VornAuditCountersFn>(kAuditCountersExport)) count(&counters);
  return {counters.queued, counters.stored, counters.failed, counters.dropped, counters.late, counters.held};
}

StoreCounts CountStore() {
  VornApprovalCacheStatus cache{};
  // The module loads the engine itself, locally: it is found by its soname.
  if (void* engine = dlopen("DispatchDB.dll", RTLD_NOW | RTLD_NOLOAD))
    if (auto status = reinterpret_cast<VornApprovalCacheStatusFn>(dlsym(engine, kApprovalCacheStatusExport)))
      status(&cache);
  VornAuditShipping shipping{};
  if (auto count = GlobalExport<VornAuditShippingFn>(kAuditShippingExport)) count(&shipping);
  return {cache.enabled != 0, cache.connected != 0, cache.loaded != 0,     cache.fingerprints,
          cache.reloads,      cache.disconnects,    shipping.enabled != 0, shipping.connected != 0,
          shipping.shipped,   shipping.duplicates,  shipping.failures};
}

ThreadObservation::ThreadObservation() : enclosing_(currentObservation) { currentObservation = this; }

ThreadObservation::~ThreadObservation() { currentObservation = enclosing_; }

}  // namespace vorn_host
