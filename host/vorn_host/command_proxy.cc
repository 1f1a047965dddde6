// vorn-host proxy: an HTTP forward proxy that puts the module in front of
// real traffic. Every complete request a client sends is handed to the
// module as a request event, with the upstream's address and port, before
// anything of it goes upstream; a forbidden one is answered 403 with the
// module's notification. Each worker has its own module object, and every
// client stays with one worker. Each decision goes to the decision log and
// the metrics page. Runs until SIGTERM or SIGINT (requests in flight may
// finish first), following the policy file meanwhile; SIGHUP reloads the
// policy and reopens the decision log.

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "host/common/framework_root.h"
#include "host/proxy/forward_proxy.h"
#include "host/runtime/service_observers.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/decision_recorder.h"
#include "host/vorn_host/metrics_endpoint.h"
#include "host/vorn_host/host_session.h"

namespace vorn_host {
namespace {

// How often the policy file is looked at while the proxy runs.
constexpr time_t kPolicyCheckSeconds = 1;
// How long requests in flight may take to finish once asked to stop.
constexpr std::chrono::seconds kDrainDeadline{10};
// Each worker loads a module object of its own.
constexpr size_t kMaxWorkers = 64;

// Taken by the main thread only: stop (SIGINT, SIGTERM) and reload (SIGHUP).
sigset_t ServiceSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// The module of each worker judges that worker's requests; what it showed
// the user (the popup text) becomes the 403 page's notification.
class ModuleJudge final : public vorn_proxy::RequestJudge {
 public:
  ModuleJudge(std::vector<std::unique_ptr<HostSession>>& sessions, DecisionRecorder& recorder)
      : sessions_(sessions), recorder_(recorder) {}

  vorn_proxy::JudgeResult Judge(size_t worker, const std::string& clientKey, const std::string& upstreamAddress,
                                uint16_t upstreamPort, std::string_view rawRequest) override {
    HostSession& session = *sessions_[worker];
    const auto time = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    const RequestOutcome outcome = session.Module().JudgeObserved(upstreamAddress, upstreamPort, rawRequest, clientKey);
    recorder_.Record({time, clientKey, upstreamAddress + ":" + std::to_string(upstreamPort), rawRequest, &outcome,
                      std::chrono::steady_clock::now() - start, session.Policy().Generation()});
    if (outcome.verdict != kVerdictForbidden) return {outcome.verdict, ""};
    const std::string notification = Notification(outcome);
    const std::string_view line = std::string_view(notification).substr(0, notification.find_last_not_of("\r\n") + 1);
    const std::lock_guard guard(outputLock_);
    std::cout << "forbidden: " << clientKey << " -> " << upstreamAddress << ":" << upstreamPort << " "
              << RuleName(outcome.Rule()) << ": " << line << std::endl;
    return {outcome.verdict, notification};
  }

  void NoteUninspectedTunnel(const std::string& clientKey, const std::string& upstreamAddress,
                             uint16_t upstreamPort) override {
    const std::lock_guard guard(outputLock_);
    std::cout << "not inspected: " << clientKey << " -> " << upstreamAddress << ":" << upstreamPort
              << " TLS tunnel relayed" << std::endl;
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
  DecisionRecorder& recorder_;
  std::mutex outputLock_;
};

// Each limit and rule of the proxy: a command-line option, else the
// framework.ini [proxy] key of the same name with '_' for '-', else the
// default in ProxyOptions.
class ProxySettings {
 public:
  explicit ProxySettings(const CommandCall& call) : call_(call), root_(call.arguments.Option("root", CurrentRoot())) {}

  // Empty when neither the command line nor framework.ini sets it.
  std::string Value(const std::string& option) const {
    if (call_.arguments.Has(option)) return call_.arguments.Option(option);
    std::string key = option;
    std::replace(key.begin(), key.end(), '-', '_');
    return FrameworkSetting(root_, "proxy", key, "");
  }

  // A count from `least` to `most`; `error` set when the value is not one.
  bool Count(const std::string& option, size_t least, size_t most, size_t& count, std::string& error) const {
    const std::string text = Value(option);
    if (text.empty()) return true;
    if (ParseCount(text, count) && count >= least && count <= most) return true;
    error = "--" + option + " (or [proxy] in framework.ini) needs a count from " + std::to_string(least) + " to " +
            std::to_string(most);
    return false;
  }

  bool Seconds(const std::string& option, std::chrono::milliseconds& span, std::string& error) const {
    size_t seconds = static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
    if (!Count(option, 1, kMaxSeconds, seconds, error)) return false;
    span = std::chrono::seconds(seconds);
    return true;
  }

 private:
  static constexpr size_t kMaxSeconds = 24 * 60 * 60;
  const CommandCall& call_;
  const std::string root_;
};

bool ParsePorts(const std::string& text, std::vector<uint16_t>& ports) {
  ports.clear();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    size_t port = 0;
    if (!ParseCount(text.substr(start, comma - start), port) || port == 0 || port > 65535) return false;
    ports.push_back(static_cast<uint16_t>(port));
    start = comma + 1;
  }
  return !ports.empty();
}

bool ReadRules(const ProxySettings& settings, vorn_proxy::ProxyOptions& options, std::string& error) {
  const std::string ports = settings.Value("connect-ports");
  if (!ports.empty() && !ParsePorts(ports, options.connectPorts)) {
    error = "--connect-ports needs PORT[,PORT]";
    return false;
  }
  const std::string getBodies = settings.Value("get-bodies");
  if (!getBodies.empty() && getBodies != "judge" && getBodies != "refuse") {
    error = "--get-bodies needs judge or refuse";
    return false;
  }
  options.admission.judgeBodylessMethodBodies = getBodies == "judge";
  const std::string allow = settings.Value("allow");
  if (!allow.empty() && !vorn_proxy::ParseClientRanges(allow, options.allowedClients)) {
    error = "--allow needs CIDR[,CIDR]";
    return false;
  }
  return true;
}

bool ReadLimits(const ProxySettings& settings, vorn_proxy::ProxyOptions& options, std::string& error) {
  const size_t unbounded = std::numeric_limits<size_t>::max();
  return settings.Count("max-request-bytes", 1, unbounded, options.maxRequestBytes, error) &&
         settings.Count("max-header-bytes", 1024, vorn_proxy::kMaxHeaderBytesCeiling, options.maxHeaderBytes, error) &&
         settings.Count("max-connections", 1, unbounded, options.maxConnections, error) &&
         settings.Count("max-buffered-bytes", 1, unbounded, options.maxBufferedBytes, error) &&
         settings.Count("min-body-rate", 0, unbounded, options.minBodyBytesPerSecond, error) &&
         settings.Seconds("header-timeout", options.headerTimeout, error) &&
         settings.Seconds("body-rate-grace", options.bodyRateGrace, error);
}

constexpr OptionSpec kOptions[] = {
    {"listen", "ADDR:PORT", "where to listen (default 127.0.0.1:3128; port 0 takes a free port)"},
    {"workers", "N", "event-loop threads, each with a module object of its own (default 1, at most 64)"},
    {"allow", "CIDR[,CIDR]", "the clients served besides none (default: loopback clients only)"},
    {"connect-ports", "PORT[,PORT]", "the ports a TLS tunnel may reach (default 443)"},
    {"get-bodies", "judge|refuse", "a body on a method without one: judged or refused"},
    {"max-request-bytes", "N", "the largest request, header section and body (default 67108864)"},
    {"max-header-bytes", "N", "the largest header section (default and most 65536)"},
    {"header-timeout", "S", "seconds from a request's first byte to its whole header section (default 30)"},
    {"min-body-rate", "N", "bytes per second a body must average after the grace; 0: no such rule (default 1024)"},
    {"body-rate-grace", "S", "seconds a body may come slower at first (default 10)"},
    {"max-connections", "N", "client connections at once; more are answered 503 (default 4096)"},
    {"max-buffered-bytes", "N", "request bytes held across all connections (default 1073741824)"},
    {"bypass", "", "forward every request without the module (to measure what judging costs)"},
    {"metrics", "ADDR:PORT", "serve the metrics page (Prometheus text format) at http://ADDR:PORT/metrics"},
    {"log-all", "", "write requests not inspected to the decision log too"},
    kRootOption, kModuleOption, kFrameworkDirOption};

struct ServiceOptions {
  std::string metricsAddress;  // empty: no metrics page
  uint16_t metricsPort = 0;
  bool logAll = false;
};

bool ReadOptions(const CommandCall& call, vorn_proxy::ProxyOptions& options, ServiceOptions& service,
                 std::string& error) {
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
  const ProxySettings settings(call);
  if (!ReadRules(settings, options, error) || !ReadLimits(settings, options, error)) return false;
  options.inspect = !call.arguments.Has("bypass");
  if (call.arguments.Has("metrics") &&
      !ParseAddressAndPort(call.arguments.Option("metrics"), service.metricsAddress, service.metricsPort)) {
    error = "--metrics needs ADDR:PORT";
    return false;
  }
  service.logAll = call.arguments.Has("log-all");
  return true;
}

std::string ListenAuthority(const std::string& address, uint16_t port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Every worker's module follows the same file; one line tells for all.
// `force`: delivered again even when the file looks unchanged (SIGHUP).
void FollowPolicy(std::vector<std::unique_ptr<HostSession>>& sessions, ServiceMetrics& metrics, bool force) {
  for (size_t i = 0; i < sessions.size(); ++i) {
    const PolicyChange change = force ? sessions[i]->ReloadPolicy() : sessions[i]->FollowPolicy();
    if (i != 0 || change == PolicyChange::kNone) continue;
    ReportPolicyChange(sessions[i]->Policy(), change, std::cout);
    metrics.PolicyReloaded(sessions[i]->Policy().Generation(), change == PolicyChange::kDelivered,
                           std::chrono::system_clock::now());
  }
}

// The signals are blocked in every thread and taken here, between policy
// checks. SIGHUP reloads; SIGTERM and SIGINT end the loop.
void ServeUntilStopped(std::vector<std::unique_ptr<HostSession>>& sessions, DecisionRecorder& recorder) {
  const sigset_t signals = ServiceSignals();
  const timespec pause{kPolicyCheckSeconds, 0};
  for (;;) {
    const int signal = sigtimedwait(&signals, nullptr, &pause);
    if (signal == SIGINT || signal == SIGTERM) return;
    FollowPolicy(sessions, recorder.Metrics(), signal == SIGHUP);
    if (signal != SIGHUP) continue;
    std::string error;
    if (!recorder.Reopen(error)) Fail(error);
  }
}

}  // namespace

extern const OptionList kProxyOptions{kOptions};

int RunProxyCommand(const CommandCall& call) {
  vorn_proxy::ProxyOptions options;
  ServiceOptions service;
  std::string error;
  if (!ReadOptions(call, options, service, error)) return call.UsageError(error);

  std::string root;
  std::vector<std::unique_ptr<HostSession>> sessions;
  if (options.inspect) {
    if (!ExistingRoot(call.arguments, root)) return kExitFailure;
    const HostPaths paths = HostPathsFrom(call.arguments);
    for (size_t worker = 0; worker < options.workers; ++worker) {
      sessions.push_back(std::make_unique<HostSession>());
      if (const SessionStart started = sessions.back()->Start(root, paths); started != SessionStart::kStarted) return ExitCodeOf(started);
    }
  }
  DecisionLogSettings logSettings = options.inspect ? DecisionLogSettingsOf(root) : DecisionLogSettings{};
  logSettings.logAll = service.logAll;
  logSettings.toTerminal = isatty(STDERR_FILENO) == 1;
  DecisionRecorder recorder;
  if (!recorder.Open(logSettings, error)) return Fail(error);
  if (!sessions.empty())
    recorder.Metrics().PolicyReloaded(sessions.front()->Policy().Generation(), true, std::chrono::system_clock::now());

  // Blocked before any other thread starts, so that they all inherit the mask.
  const sigset_t signals = ServiceSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ModuleJudge judge(sessions, recorder);
  vorn_proxy::ForwardProxy proxy(options, judge);
  if (!proxy.Start(error)) return Fail(error);
  MetricsEndpoint metrics;
  if (!service.metricsAddress.empty() &&
      !metrics.Start(service.metricsAddress, service.metricsPort, [&] {
        const AuditCounts audit = CountAuditRecords();
        return recorder.Metrics().Render({static_cast<int64_t>(proxy.OpenConnections()), audit.failed + audit.dropped});
      }, error))
    return Fail(error);
  std::cout << "proxy listening on " << ListenAuthority(options.listenAddress, proxy.Port()) << ", " << options.workers
            << (options.workers == 1 ? " worker" : " workers") << ", requests up to " << options.maxRequestBytes
            << " bytes, " << (options.inspect ? "judged by the module" : "bypassing the module");
  if (options.inspect)
    std::cout << "; root " << std::filesystem::absolute(root).string() << ", policy "
              << sessions.front()->Settings().policyFile;
  if (!logSettings.path.empty()) std::cout << ", decision log " << logSettings.path;
  if (!service.metricsAddress.empty())
    std::cout << ", metrics on http://" << service.metricsAddress << ":" << metrics.Port() << "/metrics";
  std::cout << std::endl;

  ServeUntilStopped(sessions, recorder);
  if (!proxy.Drain(kDrainDeadline)) Fail("stopping: requests still in flight after the deadline were dropped");
  proxy.Stop();
  metrics.Stop();
  std::cout << "proxy stopped" << std::endl;
  return kExitOk;
}

}  // namespace vorn_host
