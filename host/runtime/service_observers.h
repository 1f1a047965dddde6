#pragma once
// The host's observers of the substitute services (host/common/observer_hooks.h):
// registered once with the service libraries loaded into the process, they
// hand what the services see to the collection of the calling thread, so
// that each request's outcome is built from what happened on its own
// thread, however many threads call the module at once.

#include <string>

#include "host/runtime/request_outcome.h"

namespace vorn_host {

// Registers with every loaded service library of `directory` that offers an
// observation hook; a library that is absent or offers none is left out.
void ObserveFrameworkServices(const std::string& directory);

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

 private:
  OutcomeBuilder builder_;
  ThreadObservation* const enclosing_;
};

}  // namespace vorn_host
