#pragma once
// What the commands that serve traffic (proxy, icap) share: one module
// object per worker on one root, the judge that asks the worker's module
// and hands each decision to the decision log and the metrics, and the
// wait for the stop signals that follows the policy file meanwhile and
// reloads it on SIGHUP.

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/proxy/request_judge.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/console_lines.h"
#include "host/vorn_host/decision_recorder.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/metrics_endpoint.h"

namespace vorn_host {

using HostSessions = std::vector<std::unique_ptr<HostSession>>;

// Each worker loads a module object of its own.
inline constexpr size_t kMaxWorkers = 64;

// The options both serving commands take besides their own.
inline constexpr OptionSpec kMetricsOption{
    "metrics", "ADDR:PORT", "serve the metrics page (Prometheus text format) at http://ADDR:PORT/metrics"};
inline constexpr OptionSpec kLogAllOption{"log-all", "", "write requests not inspected to the decision log too"};

// --workers N checked against 1..kMaxWorkers; false with `error` set.
bool ReadWorkerCount(const Arguments& arguments, size_t& workers, std::string& error);

// Loads `workers` module objects on the root the arguments name; after
// printing the failure, the exit code the command ends with.
SessionStart StartSessions(const Arguments& arguments, size_t workers, HostSessions& sessions);

// Blocks SIGINT, SIGTERM and SIGHUP in this thread and the threads it
// starts afterwards, so that ServeUntilInterrupted takes them.
void BlockStopSignals();

// The decision log of the sessions' root (none without sessions) and the
// metrics page at --metrics, when given; false after printing the failure.
struct ServiceTelemetry {
  DecisionRecorder recorder;
  MetricsEndpoint metrics;
  std::string metricsAddress;  // empty: no metrics page
  uint16_t metricsPort = 0;

  // Reads --metrics and --log-all; false with `error` set.
  bool ReadOptions(const Arguments& arguments, std::string& error);
  bool Start(const HostSessions& sessions, const std::function<int64_t()>& openConnections, std::string& error);
  // ", decision log PATH, metrics on http://ADDR:PORT/metrics" as far as they are there.
  std::string Description() const;

 private:
  bool logAll_ = false;
};

// Waits for SIGINT or SIGTERM, delivering an edited policy file to every
// module object meanwhile (and on SIGHUP even when unchanged, reopening the
// decision log too) and calling `onPolicyChange` after each delivery.
// Returns the exit code.
int ServeUntilInterrupted(HostSessions& sessions, DecisionRecorder& recorder,
                          const std::function<void()>& onPolicyChange = {});

// The module of each worker judges that worker's requests; what it showed
// the user (the popup text) becomes the 403 page's notification, each
// decision goes to the recorder, and each forbidden request, and each
// tunnel relayed uninspected, is one line on standard output, written off
// the workers' threads.
class ModuleJudge final : public vorn_proxy::RequestJudge {
 public:
  ModuleJudge(HostSessions& sessions, DecisionRecorder& recorder) : sessions_(sessions), recorder_(recorder) {}

  // Writes the lines still queued; call once the service has stopped.
  void FinishLines() { console_.Finish(); }

  vorn_proxy::JudgeResult Judge(size_t worker, const std::string& clientKey, const std::string& upstreamAddress,
                                uint16_t upstreamPort, std::string_view rawRequest) override;
  void NoteUninspectedTunnel(const std::string& clientKey, const std::string& upstreamAddress,
                             uint16_t upstreamPort) override;
  void NoteRedirectedConnection(const std::string& clientKey, const std::string& originalAddress, uint16_t originalPort,
                                std::string_view what) override;

 private:
  HostSessions& sessions_;
  DecisionRecorder& recorder_;
  ConsoleLines console_{std::cout};
};

}  // namespace vorn_host
