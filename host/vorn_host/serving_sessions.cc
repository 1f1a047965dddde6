#include "host/vorn_host/serving_sessions.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "host/runtime/service_observers.h"
#include "host/store/store_backends.h"

namespace vorn_host {
namespace {

// How often the policy file is looked at while serving.
constexpr time_t kPolicyCheckSeconds = 1;

// Taken by the main thread only: stop (SIGINT, SIGTERM) and reload (SIGHUP).
sigset_t ServiceSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// The popup's text when the module showed one, else the file that decided
// the request.
std::string Notification(const RequestOutcome& outcome) {
  std::string text;
  for (const ShownPopup& popup : outcome.popups) text += popup.content;
  if (text.empty() && !outcome.files.empty()) text = outcome.files.back().name + ": upload forbidden by policy";
  return text;
}

// Every worker's module follows the same file; one line tells for all.
// `force`: delivered again even when the file looks unchanged (SIGHUP).
// True when a policy was delivered.
bool FollowPolicy(HostSessions& sessions, ServiceMetrics& metrics, bool force) {
  bool delivered = false;
  for (size_t i = 0; i < sessions.size(); ++i) {
    const PolicyChange change = force ? sessions[i]->ReloadPolicy() : sessions[i]->FollowPolicy();
    delivered = delivered || change == PolicyChange::kDelivered;
    if (i != 0 || change == PolicyChange::kNone) continue;
    ReportPolicyChange(sessions[i]->Policy(), change, std::cout);
    metrics.PolicyReloaded(sessions[i]->Policy().Generation(), change == PolicyChange::kDelivered,
                           std::chrono::system_clock::now());
  }
  return delivered;
}

}  // namespace

bool ReadWorkerCount(const Arguments& arguments, size_t& workers, std::string& error) {
  if (!arguments.Has("workers")) return true;
  if (ParseCount(arguments.Option("workers"), workers) && workers > 0 && workers <= kMaxWorkers) return true;
  error = "--workers needs a count from 1 to " + std::to_string(kMaxWorkers);
  return false;
}

SessionStart StartSessions(const Arguments& arguments, size_t workers, HostSessions& sessions) {
  std::string root;
  if (!ExistingRoot(arguments, root)) return SessionStart::kFailed;
  // Before the sessions read the policy file: on a fleet it is the newest
  // pushed policy, followed for as long as the process serves.
  static std::unique_ptr<PolicyFollower> sharedPolicy;
  std::string error;
  sharedPolicy = FollowSharedPolicy(root, error);
  if (!error.empty()) {
    Fail(error);
    return SessionStart::kFailed;
  }
  const HostPaths paths = HostPathsFrom(arguments);
  for (size_t worker = 0; worker < workers; ++worker) {
    sessions.push_back(std::make_unique<HostSession>());
    if (const SessionStart started = sessions.back()->Start(root, paths); started != SessionStart::kStarted)
      return started;
  }
  return SessionStart::kStarted;
}

void BlockStopSignals() {
  const sigset_t signals = ServiceSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool ServiceTelemetry::ReadOptions(const Arguments& arguments, std::string& error) {
  logAll_ = arguments.Has("log-all");
  if (!arguments.Has("metrics") || ParseAddressAndPort(arguments.Option("metrics"), metricsAddress, metricsPort))
    return true;
  error = "--metrics needs ADDR:PORT";
  return false;
}

bool ServiceTelemetry::Start(const HostSessions& sessions, const std::function<int64_t()>& openConnections,
                             std::string& error) {
  DecisionLogSettings settings =
      sessions.empty() ? DecisionLogSettings{} : DecisionLogSettingsOf(sessions.front()->Settings().root);
  settings.logAll = logAll_;
  settings.toTerminal = isatty(STDERR_FILENO) == 1;
  if (!recorder.Open(settings, error)) return false;
  if (!sessions.empty())
    recorder.Metrics().PolicyReloaded(sessions.front()->Policy().Generation(), true, std::chrono::system_clock::now());
  if (metricsAddress.empty()) return true;
  return metrics.Start(
      metricsAddress, metricsPort,
      [this, openConnections] {
        const AuditCounts audit = CountAuditRecords();
        return recorder.Metrics().Render({openConnections(), audit.failed + audit.dropped, CountStore()});
      },
      error);
}

std::string ServiceTelemetry::Description() const {
  std::string text;
  if (!recorder.LogPath().empty()) text += ", decision log " + recorder.LogPath();
  if (!metricsAddress.empty())
    text += ", metrics on http://" + metricsAddress + ":" + std::to_string(metrics.Port()) + "/metrics";
  return text;
}

int ServeUntilInterrupted(HostSessions& sessions, DecisionRecorder& recorder,
                          const std::function<void()>& onPolicyChange) {
  const sigset_t signals = ServiceSignals();
  const timespec pause{kPolicyCheckSeconds, 0};
  for (;;) {
    const int signal = sigtimedwait(&signals, nullptr, &pause);
    if (signal == SIGINT || signal == SIGTERM) return kExitOk;
    if (FollowPolicy(sessions, recorder.Metrics(), signal == SIGHUP) && onPolicyChange) onPolicyChange();
    if (signal != SIGHUP) continue;
    std::string error;
    if (!recorder.Reopen(error)) Fail(error);
  }
}

vorn_proxy::JudgeResult ModuleJudge::Judge(size_t worker, const std::string& clientKey,
                                           const std::string& upstreamAddress, uint16_t upstreamPort,
                                           std::string_view rawRequest) {
  HostSession& session = *sessions_[worker];
  const auto time = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  const RequestOutcome outcome = session.Module().JudgeObserved(upstreamAddress, upstreamPort, rawRequest, clientKey);
  recorder_.Record({time, clientKey, upstreamAddress + ":" + std::to_string(upstreamPort), rawRequest, &outcome,
                    std::chrono::steady_clock::now() - start, session.Policy().Generation()});
  if (outcome.verdict != kVerdictForbidden) return {outcome.verdict, ""};
  const std::string notification = Notification(outcome);
  const std::string_view line = std::string_view(notification).substr(0, notification.find_last_not_of("\r\n") + 1);
  console_.Write("forbidden: " + clientKey + " -> " + upstreamAddress + ":" + std::to_string(upstreamPort) + " " +
                 RuleName(outcome.Rule()) + ": " + std::string(line));
  return {outcome.verdict, notification};
}

void ModuleJudge::NoteUninspectedTunnel(const std::string& clientKey, const std::string& upstreamAddress,
                                        uint16_t upstreamPort) {
  console_.Write("not inspected: " + clientKey + " -> " + upstreamAddress + ":" + std::to_string(upstreamPort) +
                 " TLS tunnel relayed");
}

}  // namespace vorn_host
