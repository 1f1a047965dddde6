// vorn-host proxy: an HTTP forward proxy that puts the module in front of
// real traffic. Every complete request a client sends is handed to the
// module as a request event, with the upstream's address and port, before
// anything of it goes upstream; a forbidden one is answered 403 with the
// module's notification. Each worker has its own module object, and every
// client stays with one worker. Runs until interrupted, following the policy
// file meanwhile.

#include <signal.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "host/proxy/forward_proxy.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"

namespace vorn_host {
namespace {

// How often the policy file is looked at while the proxy runs.
constexpr time_t kPolicyCheckSeconds = 1;
// Each worker loads a module object of its own.
constexpr size_t kMaxWorkers = 64;

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// The module of each worker judges that worker's requests; what it showed
// the user (the popup text) becomes the 403 page's notification.
class ModuleJudge final : public vorn_proxy::RequestJudge {
 public:
  explicit ModuleJudge(std::vector<std::unique_ptr<HostSession>>& sessions) : sessions_(sessions) {}

  vorn_proxy::JudgeResult Judge(size_t worker, const std::string& clientKey, const std::string& upstreamAddress,
                                uint16_t upstreamPort, std::string_view rawRequest) override {
    const RequestOutcome outcome = sessions_[worker]->Module().JudgeObserved(upstreamAddress, upstreamPort, rawRequest, clientKey);
    if (outcome.verdict != kVerdictForbidden) return {outcome.verdict, ""};
    const std::string notification = Notification(outcome);
    const std::string_view line = std::string_view(notification).substr(0, notification.find_last_not_of("\r\n") + 1);
    const std::lock_guard guard(outputLock_);
    std::cout << "forbidden: " << clientKey << " -> " << upstreamAddress << ":" << upstreamPort << " "
              << RuleName(outcome.Rule()) << ": " << line << std::endl;
    return {outcome.verdict, notification};
  }

 private:
  // The popup's text when the module showed one, else the file that
  // decided the request.
  static std::string Notification(const RequestOutcome& outcome) {
    std::string text;
    for (const ShownPopup& popup : outcome.popups) text += popup.content;
    if (text.empty() && !outcome.files.empty()) text = outcome.files.back().name + ": upload forbidden by policy";
    return text;
  }

  std::vector<std::unique_ptr<HostSession>>& sessions_;
  std::mutex outputLock_;
};

constexpr OptionSpec kOptions[] = {
    {"listen", "ADDR:PORT", "where to listen (default 127.0.0.1:3128; port 0 takes a free port)"},
    {"workers", "N", "event-loop threads, each with a module object of its own (default 1, at most 64)"},
    {"max-request-bytes", "N", "the largest request, header section and body (default 67108864)"},
    {"bypass", "", "forward every request without the module (to measure what judging costs)"},
    kRootOption, kModuleOption, kFrameworkDirOption};

bool ReadOptions(const CommandCall& call, vorn_proxy::ProxyOptions& options, std::string& error) {
  if (!call.arguments.Positional().empty()) {
    error = "proxy takes no file arguments";
    return false;
  }
  if (call.arguments.Has("listen") &&
      !ParseAddressAndPort(call.arguments.Option("listen"), options.listenAddress, options.listenPort)) {
    error = "--listen needs ADDR:PORT";
    return false;
  }
  if (call.arguments.Has("workers") && (!ParseCount(call.arguments.Option("workers"), options.workers) ||
                                        options.workers == 0 || options.workers > kMaxWorkers)) {
    error = "--workers needs a count from 1 to " + std::to_string(kMaxWorkers);
    return false;
  }
  if (call.arguments.Has("max-request-bytes") &&
      (!ParseCount(call.arguments.Option("max-request-bytes"), options.maxRequestBytes) ||
       options.maxRequestBytes == 0)) {
    error = "--max-request-bytes needs a positive byte count";
    return false;
  }
  options.inspect = !call.arguments.Has("bypass");
  return true;
}

// SIGINT and SIGTERM are blocked in every thread and taken here, between
// policy checks.
int ServeUntilInterrupted(std::vector<std::unique_ptr<HostSession>>& sessions) {
  const sigset_t stopSignals = StopSignals();
  const timespec pause{kPolicyCheckSeconds, 0};
  while (sigtimedwait(&stopSignals, nullptr, &pause) < 0) {
    // Every worker's module follows the same file; one line tells for all.
    for (size_t i = 0; i < sessions.size(); ++i) {
      const PolicyChange change = sessions[i]->FollowPolicy();
      if (i == 0) ReportPolicyChange(sessions[i]->Policy(), change, std::cout);
    }
  }
  return kExitOk;
}

}  // namespace

extern const OptionList kProxyOptions{kOptions};

int RunProxyCommand(const CommandCall& call) {
  vorn_proxy::ProxyOptions options;
  std::string error;
  if (!ReadOptions(call, options, error)) return call.UsageError(error);

  std::vector<std::unique_ptr<HostSession>> sessions;
  if (options.inspect) {
    std::string root;
    if (!ExistingRoot(call.arguments, root)) return kExitFailure;
    const HostPaths paths = HostPathsFrom(call.arguments);
    for (size_t worker = 0; worker < options.workers; ++worker) {
      sessions.push_back(std::make_unique<HostSession>());
      if (const int failed = sessions.back()->Start(root, paths); failed != kExitOk) return failed;
    }
  }

  // Blocked before the proxy's threads start, so that they inherit the mask.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ModuleJudge judge(sessions);
  vorn_proxy::ForwardProxy proxy(options, judge);
  if (!proxy.Start(error)) return Fail(error);
  std::cout << "proxy listening on " << options.listenAddress << ":" << proxy.Port() << ", " << options.workers
            << (options.workers == 1 ? " worker" : " workers") << ", requests up to " << options.maxRequestBytes
            << " bytes, " << (options.inspect ? "judged by the module" : "bypassing the module") << std::endl;
  const int exitCode = ServeUntilInterrupted(sessions);
  proxy.Stop();
  std::cout << "proxy stopped" << std::endl;
  return exitCode;
}

}  // namespace vorn_host
