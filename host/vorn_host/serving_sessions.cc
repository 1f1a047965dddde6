#include "host/vorn_host/serving_sessions.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>

#include "host/common/console_format.h"
#include "host/dispatch_db/dispatch_store.h"
#include "host/module_external/audit_writer.h"
#include "host/proxy/asio.h"
#include "host/runtime/service_observers.h"
#include "host/store/store_backends.h"
#include "host/store/store_settings.h"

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
    const bool accepted = change == PolicyChange::kDelivered || change == PolicyChange::kRedelivered;
    delivered = delivered || accepted;
    if (i != 0 || change == PolicyChange::kNone) continue;
    ReportPolicyChange(sessions[i]->Policy(), change, ConsoleOut());
    metrics.PolicyReloaded(sessions[i]->Policy().Generation(), accepted, std::chrono::system_clock::now());
  }
  return delivered;
}

bool CountDispatchApprovals(const std::string& path, int64_t& approvals, bool& missing, std::string& error) {
  DispatchStore store;
  return store.OpenReadOnly(path, missing, error) && store.CountApprovals(approvals, error);
}

// What stands in the way of the fingerprint check at start: a missing or
// unreadable dispatch database (`fatal`: the command does not start unless
// the operator asked) or one without approvals; nothing when it has some.
struct DispatchProblem {
  std::string text;
  bool fatal = false;
};
// With the PostgreSQL store, the engine's cache: never fatal, since it
// follows the database once it answers.
std::optional<DispatchProblem> FindSharedApprovalsProblem() {
  const StoreCounts store = CountStore();
  if (store.approvalsLoaded && store.fingerprints > 0) return std::nullopt;
  return DispatchProblem{store.approvalsLoaded
                             ? "the approvals in PostgreSQL are empty (vorn-host approve FILE records files): every "
                               "file the fingerprint check sees is refused"
                             : "the approvals in PostgreSQL are not read yet: every file the fingerprint check sees "
                               "is refused until they are",
                         false};
}

std::optional<DispatchProblem> FindDispatchProblem(const std::string& root) {
  StoreSettings storeSettings;
  std::string settingsError;
  if (LoadStoreSettings(root, storeSettings, settingsError) && storeSettings.backend == StoreBackend::kPostgresql)
    return FindSharedApprovalsProblem();
  const std::string path = DispatchDatabasePath(LoadFrameworkSettings(root));
  int64_t approvals = 0;
  bool missing = false;
  std::string error;
  const bool counted = CountDispatchApprovals(path, approvals, missing, error);
  if (counted && approvals > 0) return std::nullopt;
  const std::string state = missing   ? "is missing (vorn-host init makes it)"
                            : counted ? "is empty (vorn-host approve FILE records files)"
                                      : "cannot be read: " + error;
  return DispatchProblem{
      "the dispatch database " + path + " " + state + ": every file the fingerprint check sees is refused", !counted};
}

}  // namespace

int64_t DispatchApprovals(const std::string& root) {
  int64_t approvals = 0;
  bool missing = false;
  std::string error;
  return CountDispatchApprovals(DispatchDatabasePath(LoadFrameworkSettings(root)), approvals, missing, error)
             ? approvals
             : 0;
}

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
  const std::optional<DispatchProblem> problem = FindDispatchProblem(root);
  if (problem && problem->fatal && !arguments.Has("allow-empty-dispatch")) {
    Fail(problem->text + "; not starting (--allow-empty-dispatch starts anyway)");
    return SessionStart::kDispatchRefused;
  }
  return SessionStart::kStarted;
}

void ReportDispatchProblem(const HostSessions& sessions) {
  if (sessions.empty()) return;
  if (const std::optional<DispatchProblem> problem = FindDispatchProblem(sessions.front()->Settings().root))
    ConsoleOut() << FormatConsoleLine("warning", "dispatch", {{"problem", problem->text}}) + "\n" << std::flush;
}

void BlockStopSignals() {
  const sigset_t signals = ServiceSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool ServiceTelemetry::ReadOptions(const Arguments& arguments, std::string& error) {
  logAll_ = arguments.Has("log-all");
  if (!arguments.Has("metrics")) return true;
  asio::error_code notAnAddress;
  if (ParseAddressAndPort(arguments.Option("metrics"), metricsAddress, metricsPort) &&
      (asio::ip::make_address(metricsAddress, notAnAddress), !notAnAddress))
    return true;
  error = "--metrics needs ADDR:PORT, ADDR an IP address";
  return false;
}

bool ServiceTelemetry::Start(const HostSessions& sessions, const std::function<int64_t()>& openConnections,
                             std::string& error) {
  DecisionLogSettings settings;
  if (!sessions.empty() && !ReadDecisionLogSettings(sessions.front()->Settings().root, settings, error)) return false;
  settings.logAll = logAll_;
  settings.toTerminal = isatty(STDERR_FILENO) == 1;
  if (!recorder.Open(settings, error)) return false;
  if (!sessions.empty())
    recorder.Metrics().PolicyReloaded(sessions.front()->Policy().Generation(), true, std::chrono::system_clock::now());
  if (metricsAddress.empty()) return true;
  return metrics.Start(
      metricsAddress, metricsPort,
      [this, openConnections, root = sessions.empty() ? std::string() : sessions.front()->Settings().root] {
        const AuditCounts audit = CountAuditRecords();
        const StoreCounts store = CountStore();
        const int64_t approvals = root.empty()             ? -1
                                  : store.approvalsEnabled ? static_cast<int64_t>(store.fingerprints)
                                                           : DispatchApprovals(root);
        return recorder.Metrics().Render(
            {openConnections(), audit.failed + audit.dropped, audit.late, audit.held, approvals, store});
      },
      error);
}

std::string ServiceTelemetry::Description() const {
  std::string text;
  if (!recorder.LogPath().empty()) text += ", decision log " + recorder.LogPath();
  if (!recorder.AccessLogPath().empty()) text += ", access log " + recorder.AccessLogPath();
  if (!metricsAddress.empty())
    text += ", metrics on http://" + metricsAddress + ":" + std::to_string(metrics.Port()) + "/metrics";
  return text;
}

int ServeUntilInterrupted(HostSessions& sessions, DecisionRecorder& recorder,
                          const std::function<void()>& onPolicyChange, const std::function<void()>& onWake) {
  const sigset_t signals = ServiceSignals();
  const timespec pause{kPolicyCheckSeconds, 0};
  for (;;) {
    const int signal = sigtimedwait(&signals, nullptr, &pause);
    if (signal == SIGINT || signal == SIGTERM) return kExitOk;
    if (onWake) onWake();
    if (FollowPolicy(sessions, recorder.Metrics(), signal == SIGHUP) && onPolicyChange) onPolicyChange();
    if (signal != SIGHUP) continue;
    std::string error;
    if (!recorder.Reopen(error)) Fail(error);
    ReopenFrameworkLogs();
  }
}

ModuleJudge::ModuleJudge(HostSessions& sessions, DecisionRecorder& recorder, bool answersAwaitRecords)
    : sessions_(sessions),
      recorder_(recorder),
      answersAwaitRecords_(answersAwaitRecords),
      recordWait_(sessions.empty() ? std::chrono::milliseconds(0)
                                   : AuditWriterSettingsOf(sessions.front()->Settings().root).wait) {}

void ModuleJudge::WhenRecorded(uint64_t auditRecord, std::function<void()> then) {
  WhenAuditStored(auditRecord, [then = std::move(then)](bool) { then(); });
}

vorn_proxy::JudgeResult ModuleJudge::Judge(size_t worker, const std::string& clientKey,
                                           const std::string& upstreamAddress, uint16_t upstreamPort,
                                           std::string_view rawRequest) {
  HostSession& session = *sessions_[worker];
  const auto time = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  if (answersAwaitRecords_) DeferAuditWaits(true);
  const RequestOutcome outcome = session.Module().JudgeObserved(upstreamAddress, upstreamPort, rawRequest, clientKey);
  const uint64_t auditRecord = answersAwaitRecords_ ? TakeAuditTicket() : 0;
  recorder_.Record({time, clientKey, upstreamAddress + ":" + std::to_string(upstreamPort), rawRequest, &outcome,
                    std::chrono::steady_clock::now() - start, session.Policy().Generation()});
  if (outcome.verdict != kVerdictForbidden) return {outcome.verdict, "", auditRecord};
  const std::string notification = Notification(outcome);
  const std::string_view line = std::string_view(notification).substr(0, notification.find_last_not_of("\r\n") + 1);
  console_.Write(FormatConsoleLine(time, "info", "forbidden",
                                   {{"client", clientKey},
                                    {"destination", upstreamAddress + ":" + std::to_string(upstreamPort)},
                                    {"rule", RuleName(outcome.Rule())},
                                    {"message", line}}));
  return {outcome.verdict, notification, auditRecord};
}

namespace {

// A request the front end answered itself, refused (4xx, or closed
// unanswered) or failed (5xx); the request line only where one was read.
std::string AnswerConsoleLine(const vorn_proxy::AnsweredRequest& answered) {
  const std::string request = answered.method + " " + answered.target;
  const std::string status = std::to_string(answered.status);
  std::vector<ConsoleField> fields = {{"client", answered.client}};
  if (!answered.method.empty()) fields.push_back({"request", request});
  fields.insert(fields.end(), {{"destination", answered.destination},
                               {"status", status},
                               {"outcome", vorn_proxy::OutcomeLabel(answered.outcome)},
                               {"reason", answered.reason}});
  return FormatConsoleLine("warning", answered.status >= 500 ? "failed" : "refused", fields);
}

}  // namespace

// Every answer of the front end itself leaves a console line: a relayed
// tunnel as not inspected, any other as refused (4xx) or failed.
void ModuleJudge::Account(const vorn_proxy::AnsweredRequest& answered) {
  recorder_.RecordAnswer(answered);
  if (answered.outcome == vorn_proxy::AnswerOutcome::kTunnelRelayed)
    console_.Write(FormatConsoleLine(
        "info", "not-inspected",
        {{"client", answered.client}, {"destination", answered.destination}, {"reason", answered.reason}}));
  else if (vorn_proxy::AnsweredLocally(answered.outcome))
    console_.Write(AnswerConsoleLine(answered));
}

}  // namespace vorn_host
