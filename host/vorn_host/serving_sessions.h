#pragma once
// What the commands that serve traffic (proxy, icap) share: one module
// object per worker on one root, the judge that asks the worker's module,
// and the wait for SIGINT or SIGTERM that follows the policy file meanwhile.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/proxy/request_judge.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"

namespace vorn_host {

using HostSessions = std::vector<std::unique_ptr<HostSession>>;

// Each worker loads a module object of its own.
inline constexpr size_t kMaxWorkers = 64;

// A count of digits only; false for anything else.
bool ParseCount(const std::string& text, size_t& count);

// --workers N checked against 1..kMaxWorkers; false with `error` set.
bool ReadWorkerCount(const Arguments& arguments, size_t& workers, std::string& error);

// Loads `workers` module objects on the root the arguments name; false
// after printing the failure.
bool StartSessions(const Arguments& arguments, size_t workers, HostSessions& sessions);

// Blocks SIGINT and SIGTERM in this thread and the threads it starts
// afterwards, so that ServeUntilInterrupted takes them.
void BlockStopSignals();

// Waits for SIGINT or SIGTERM, delivering an edited policy file to every
// module object meanwhile and calling `onPolicyChange` after each such
// delivery. Returns the exit code.
int ServeUntilInterrupted(HostSessions& sessions, const std::function<void()>& onPolicyChange = {});

// The module of each worker judges that worker's requests; what it showed
// the user (the popup text) becomes the 403 page's notification, and each
// forbidden request, and each tunnel relayed uninspected, is one line on
// standard output.
class ModuleJudge final : public vorn_proxy::RequestJudge {
 public:
  explicit ModuleJudge(HostSessions& sessions) : sessions_(sessions) {}

  vorn_proxy::JudgeResult Judge(size_t worker, const std::string& clientKey, const std::string& upstreamAddress,
                                uint16_t upstreamPort, std::string_view rawRequest) override;
  void NoteUninspectedTunnel(const std::string& clientKey, const std::string& upstreamAddress,
                             uint16_t upstreamPort) override;

 private:
  HostSessions& sessions_;
  std::mutex outputLock_;
};

}  // namespace vorn_host
