#pragma once
// What the in-process host may watch of the substitute services: the log
// lines the module writes through module.base, the audit records it submits
// to module.framework.external, the popups module.popwinmgr shows for it and
// the faults of the dispatch database that DispatchDB.dll answers -1 for.
// Each of those libraries exports one registration function (names below);
// vorn-host finds them with dlsym and registers an observer, which each
// library calls on the thread of the module's call, after the service has
// done its work. A null observer unregisters. The observer must not call
// the registration function of the same library.

#include <cstdint>
#include <mutex>

extern "C" {
// `line`: the line's text in UTF-8, without time stamp and line end.
typedef void (*VornLogLineObserver)(void* context, int32_t level, const char* line);
// `resultCode`: what the submission was answered, 0 when the record was stored.
typedef void (*VornAuditRecordObserver)(void* context, const char* logType, const char* document, int32_t resultCode);
typedef void (*VornPopupObserver)(void* context, int32_t windowId, const char* title, const char* content);

// What the host knows of the request being judged on the calling thread, for
// the audit record the module submits meanwhile. Texts stay valid until the
// annotator is called again on the same thread; null or -1 where unknown.
struct VornAuditAnnotation {
  const char* client;
  const char* destination;
  int64_t fileSize;
  const char* rule;
  const char* headDigest;
};
typedef void (*VornAuditAnnotator)(void* context, VornAuditAnnotation* annotation);
// What module.framework.external's writer has done so far.
struct VornAuditCounters {
  uint64_t queued;
  uint64_t stored;
  uint64_t failed;
  uint64_t dropped;
  uint64_t late;  // answered before their record was stored
  uint64_t held;  // accepted and not stored yet, now
};

// DispatchDB.dll answered a query -1 for a fault of its database:
// 1 missing, 2 unreadable, 3 locked beyond the wait.
typedef void (*VornDispatchFaultObserver)(void* context, int32_t fault);
// What DispatchDB.dll's approval cache holds (all 0 unless the store is
// PostgreSQL).
struct VornApprovalCacheStatus {
  int32_t enabled;
  int32_t connected;  // following the database now
  int32_t loaded;     // a copy was read; before that every query is refused
  uint64_t fingerprints;
  uint64_t reloads;
  uint64_t disconnects;
};
typedef void (*VornApprovalCacheStatusFn)(VornApprovalCacheStatus* status);
// What module.framework.external's audit shipper has done (all 0 unless the
// store is PostgreSQL).
struct VornAuditShipping {
  int32_t enabled;
  int32_t connected;
  uint64_t shipped;
  uint64_t duplicates;
  uint64_t failures;
};
typedef void (*VornAuditShippingFn)(VornAuditShipping* shipping);

typedef void (*VornObserveLogLinesFn)(VornLogLineObserver observer, void* context);
typedef void (*VornObserveAuditRecordsFn)(VornAuditRecordObserver observer, void* context);
typedef void (*VornObservePopupsFn)(VornPopupObserver observer, void* context);
typedef void (*VornObserveDispatchFaultsFn)(VornDispatchFaultObserver observer, void* context);
typedef void (*VornAnnotateAuditRecordsFn)(VornAuditAnnotator annotator, void* context);
// Returns once every record submitted before the call is written (or was tried).
typedef void (*VornFlushAuditRecordsFn)(void);
typedef void (*VornAuditCountersFn)(VornAuditCounters* counters);
// Opens every log writer's file anew (after logrotate moved it).
typedef void (*VornReopenLogFilesFn)(void);
// With `hold` set, the calling thread's log lines are written together when
// it is cleared.
typedef void (*VornHoldLogLinesFn)(int32_t hold);
// Answer waits off the submitting thread: with `defer` set, the calling
// thread's submissions return without waiting for their commit; the thread
// takes the ticket of its last one (0: none since it last took one) and
// asks to be called back, with `stored` 1 once the record is stored, 0 when
// [audit] wait_ms passed first or the store fails.
typedef void (*VornDeferAuditWaitsFn)(int32_t defer);
typedef uint64_t (*VornTakeAuditTicketFn)(void);
typedef void (*VornAuditStoredFn)(void* context, int32_t stored);
typedef void (*VornWhenAuditStoredFn)(uint64_t ticket, VornAuditStoredFn done, void* context);
}

namespace vorn_host {

inline constexpr char kObserveLogLinesExport[] = "VornHostObserveLogLines";
inline constexpr char kObserveAuditRecordsExport[] = "VornHostObserveAuditRecords";
inline constexpr char kObservePopupsExport[] = "VornHostObservePopups";
inline constexpr char kObserveDispatchFaultsExport[] = "VornHostObserveDispatchFaults";
inline constexpr char kAnnotateAuditRecordsExport[] = "VornHostAnnotateAuditRecords";
inline constexpr char kFlushAuditRecordsExport[] = "VornHostFlushAuditRecords";
inline constexpr char kAuditCountersExport[] = "VornHostAuditCounters";
inline constexpr char kReopenLogFilesExport[] = "VornHostReopenLogFiles";
inline constexpr char kHoldLogLinesExport[] = "VornHostHoldLogLines";
inline constexpr char kDeferAuditWaitsExport[] = "VornHostDeferAuditWaits";
inline constexpr char kTakeAuditTicketExport[] = "VornHostTakeAuditTicket";
inline constexpr char kWhenAuditStoredExport[] = "VornHostWhenAuditStored";
inline constexpr char kApprovalCacheStatusExport[] = "VornHostApprovalCacheStatus";
inline constexpr char kAuditShippingExport[] = "VornHostAuditShipping";

// One registered observer and its context. The call runs under the slot's
// lock, so that once Set has returned the previous observer is never called
// again.
template <typename Observer>
class ObserverSlot {
 public:
  void Set(Observer observer, void* context) {
    std::lock_guard guard(lock_);
    observer_ = observer;
    context_ = context;
  }

  template <typename... Arguments>
  void Notify(Arguments... arguments) {
    std::lock_guard guard(lock_);
    if (observer_ != nullptr) observer_(context_, arguments...);
  }

 private:
  std::mutex lock_;
  Observer observer_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace vorn_host
