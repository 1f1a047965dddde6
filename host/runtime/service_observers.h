#pragma once
// The host's observers of the substitute services (host/common/observer_hooks.h):
// registered once with the service libraries loaded into the process, they
// hand what the services see to the collection of the calling thread, so
// that each request's outcome is built from what happened on its own
// thread, however many threads call the module at once.

#include <cstdint>
#include <functional>
#include <string>

#include "host/runtime/request_outcome.h"

namespace vorn_host {

// Registers with every loaded service library of `directory` that offers an
// observation hook; a library that is absent or offers none is left out.
// The audit service also learns, for each record, what the calling thread's
// observation knows of the request (client, destination, the deciding file).
void ObserveFrameworkServices(const std::string& directory);

// Registers with the dispatch engine at `enginePath` once the module has
// loaded it, so that the faults of its database reach the calling thread's
// collection; nothing when it is not loaded or offers no hook.
void ObserveDispatchEngine(const std::string& enginePath);

// Returns once the audit service has written every record submitted so far
// (nothing to wait for when it is not loaded).
void FlushAuditRecords();

// Opens the framework log writer's files anew (nothing when module.base is
// not loaded).
void ReopenFrameworkLogs();
// While one lives, the calling thread's framework log lines are written
// together when it ends (nothing when module.base is not loaded).
class HeldLogLines {
 public:
  HeldLogLines();
  ~HeldLogLines();
  HeldLogLines(const HeldLogLines&) = delete;
  HeldLogLines& operator=(const HeldLogLines&) = delete;
};
// With `defer`, the calling thread's audit submissions return without
// waiting for their commit; the thread then takes the ticket of its last
// submission (0: none since it last took one) and has `done` called, on
// some thread, once that record is stored (true) or its wait ran out or the
// store fails (false). Without the audit service, no ticket and `done` at once.
void DeferAuditWaits(bool defer);
uint64_t TakeAuditTicket();
void WhenAuditStored(uint64_t ticket, std::function<void(bool stored)> done);

// What the audit service's writer has done; all zero when it is not loaded.
struct AuditCounts {
  uint64_t queued = 0, stored = 0, failed = 0, dropped = 0, late = 0, held = 0;
};
AuditCounts CountAuditRecords();

// What the shared store's followers on this node know (host/store/): the
// dispatch engine's approval cache and the audit shipper; each `enabled`
// only when the store is PostgreSQL and its library is loaded.
struct StoreCounts {
  bool approvalsEnabled = false, approvalsConnected = false, approvalsLoaded = false;
  uint64_t fingerprints = 0, approvalReloads = 0, approvalDisconnects = 0;
  bool shippingEnabled = false, shippingConnected = false;
  uint64_t shipped = 0, duplicates = 0, shipFailures = 0;
};
StoreCounts CountStore();

// While it lives, what the services see on this thread goes into it. One
// may be nested in another: the inner one collects until it goes.
class ThreadObservation {
 public:
  ThreadObservation();
  ~ThreadObservation();
  ThreadObservation(const ThreadObservation&) = delete;
  ThreadObservation& operator=(const ThreadObservation&) = delete;

  OutcomeBuilder& Builder() { return builder_; }
  RequestOutcome Finish(int32_t verdict) { return builder_.Finish(verdict); }

  // The request being judged, for the audit record's context.
  void SetRequest(std::string client, std::string destination) {
    client_ = std::move(client);
    destination_ = std::move(destination);
  }
  const std::string& Client() const { return client_; }
  const std::string& Destination() const { return destination_; }

 private:
  OutcomeBuilder builder_;
  std::string client_;
  std::string destination_;
  ThreadObservation* const enclosing_;
};

}  // namespace vorn_host
