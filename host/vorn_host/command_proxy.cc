// vorn-host proxy: an HTTP forward proxy that puts the module in front of
// real traffic. Every complete request a client sends is handed to the
// module as a request event, with the upstream's address and port, before
// anything of it goes upstream; a forbidden one is answered 403 with the
// module's notification. Each worker has its own module object, and every
// client stays with one worker. With --intercept-tls (or [tls] intercept in
// framework.ini) the requests inside HTTPS tunnels are judged too, the
// client's TLS session answered with certificates of the root's CA. Each
// decision goes to the decision log and the metrics page. Runs until SIGTERM
// or SIGINT (requests in flight may finish first), following the policy file
// meanwhile; SIGHUP reloads the policy and reopens the decision log.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "host/admission/request_target.h"
#include "host/common/console_format.h"
#include "host/common/framework_root.h"
#include "host/common/settings_table.h"
#include "host/proxy/forward_proxy.h"
#include "host/proxy/intercepted_tunnel.h"
#include "host/proxy/socket_mark.h"
#include "host/proxy/worker_runtime.h"
#include "host/tls/tls_interception.h"
#include "host/transparent/redirected_connections.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/console_lines.h"
#include "host/vorn_host/serving_sessions.h"
#include "host/vorn_host/transparent_settings.h"

namespace vorn_host {
namespace {

// Blocks from this size on come from the system and go back to it when
// freed: the allocator's first threshold, kept. At 2 MiB the blocks a
// growing request buffer passes through (256 KiB to 1 MiB) stayed in the
// threads' arenas after a burst, 4-5 MiB per worker in some runs.
constexpr int kLargeBlockBytes = 128 * 1024;

// Each limit and rule of the proxy: a command-line option, else the
// framework.ini [proxy] key of the same name with '_' for '-', else the
// default in ProxyOptions.
class ProxySettings {
 public:
  explicit ProxySettings(const CommandCall& call) : call_(call), root_(call.arguments.Option("root", CurrentRoot())) {}

  // Empty when neither the command line nor framework.ini sets it.
  std::string Value(const std::string& option) const {
    if (call_.arguments.Has(option)) return call_.arguments.Option(option);
    return FrameworkSetting(root_, "proxy", KeyOf(option), "");
  }

  // Where the value came from, to begin a message about it: "--OPTION" or
  // "FILE:LINE: [proxy] KEY".
  std::string Origin(const std::string& option) const {
    if (call_.arguments.Has(option)) return "--" + option;
    return SettingPlace(root_, "proxy", KeyOf(option)) + ": [proxy] " + KeyOf(option);
  }

  // A count from `least` to `most`; `error` set when the value is not one.
  bool Count(const std::string& option, size_t least, size_t most, size_t& count, std::string& error) const {
    const std::string text = Value(option);
    if (text.empty()) return true;
    if (ParseCount(text, count) && count >= least && count <= most) return true;
    error = Origin(option) + " needs a count from " + std::to_string(least) + " to " + std::to_string(most);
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
  static std::string KeyOf(std::string option) {
    std::replace(option.begin(), option.end(), '-', '_');
    return option;
  }
  const CommandCall& call_;
  const std::string root_;
};

bool ReadRules(const ProxySettings& settings, vorn_proxy::ProxyOptions& options, std::string& error) {
  const std::string ports = settings.Value("connect-ports");
  if (!ports.empty() && !ParsePortList(ports, options.connectPorts)) {
    error = settings.Origin("connect-ports") + " needs PORT[,PORT]";
    return false;
  }
  const std::string getBodies = settings.Value("get-bodies");
  if (!getBodies.empty() && getBodies != "judge" && getBodies != "refuse") {
    error = settings.Origin("get-bodies") + " needs judge or refuse";
    return false;
  }
  options.admission.judgeBodylessMethodBodies = getBodies == "judge";
  const std::string allow = settings.Value("allow");
  if (!allow.empty() && !vorn_proxy::ParseClientRanges(allow, options.allowedClients)) {
    error = settings.Origin("allow") + " needs CIDR[,CIDR]";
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

// Event-loop threads of one worker at most.
constexpr size_t kMaxConnectionThreads = 16;

constexpr OptionSpec kOptions[] = {
    {"listen", "ADDR:PORT", "where to listen (default 127.0.0.1:3128; port 0 takes a free port)"},
    {"allow", "CIDR[,CIDR]", "the clients served besides none (default: loopback clients only)"},
    {"workers", "N", "event-loop threads, each with a module object of its own (default 1, at most 64)"},
    {"connection-threads", "N", "event-loop threads per worker, sharing its module object (default 1, at most 16)"},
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
    {"intercept-tls", "", "judge the requests inside HTTPS tunnels too, with certificates of the root's CA"},
    {"transparent", "",
     "serve the connections that vorn-host transparent --install redirects (or [proxy] mode = transparent)"},
    kMetricsOption,
    kLogAllOption,
    kAllowEmptyDispatchOption,
    kRootOption,
    kModuleOption,
    kFrameworkDirOption};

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
  if (!ReadWorkerCount(call.arguments, options.workers, error)) return false;
  const ProxySettings settings(call);
  if (!settings.Count("connection-threads", 1, kMaxConnectionThreads, options.connectionThreads, error) ||
      !ReadRules(settings, options, error) || !ReadLimits(settings, options, error))
    return false;
  options.inspect = !call.arguments.Has("bypass");
  return vorn_proxy::ListenAddressAllowed(options, error);
}

// The transparent mode listens where the root's rules redirect to, serves
// the machine's own connections from whichever of its addresses they come,
// and marks its upstream connections so that the rules pass them.
bool ReadTransparentMode(const CommandCall& call, vorn_proxy::ProxyOptions& options, bool& transparent,
                         std::string& error) {
  const std::string root = call.arguments.Option("root", CurrentRoot());
  transparent = call.arguments.Has("transparent");
  if (!transparent && !TransparentModeSet(root, transparent, error)) return false;
  if (!transparent) return true;
  if (call.arguments.Has("listen") || call.arguments.Has("allow")) {
    error =
        "the transparent mode listens on 127.0.0.1 and ::1 at [proxy] transparent_listen and serves this "
        "machine's connections only: no --listen or --allow";
    return false;
  }
  TransparentSettings settings;
  if (!LoadTransparentSettings(root, settings, error)) return false;
  options.listenAddress = "127.0.0.1";
  options.alsoListenAddresses = {"::1"};
  options.listenPort = settings.rules.proxyPort;
  options.allowedClients.clear();
  options.servesEveryLocalPeer = true;
  options.upstreamMark = settings.rules.proxyMark;
  options.relaysOtherProtocols = settings.relaysOtherProtocols;
  options.admission.hostMayNameAnotherServer = true;
  return true;
}

// Unmarked upstream connections would be redirected back to the proxy:
// the mode does not start without the right to mark them.
bool CanMarkUpstream(uint32_t mark, std::string& error) {
  asio::io_context io;
  vorn_proxy::tcp::socket probe(io);
  asio::error_code failure;
  if (vorn_proxy::OpenMarked(probe, vorn_proxy::tcp::v4(), mark, failure)) return true;
  error =
      "the transparent mode marks its upstream connections (SO_MARK) so that the rules pass them, which needs "
      "CAP_NET_ADMIN: " +
      failure.message();
  return false;
}

// Interception from --intercept-tls or the root's [tls] intercept (read when
// the root is at hand anyway); null without, and with `failed` set to the
// exit code when it was asked for and cannot be had: kExitUsage for
// settings it cannot use (a restart would meet them again), kExitFailure
// when the root's CA cannot be loaded.
std::unique_ptr<vorn_tls::TlsInterception> SetUpInterception(const CommandCall& call, bool rootAtHand, int& failed) {
  failed = kExitOk;
  if (!rootAtHand && !call.arguments.Has("intercept-tls")) return nullptr;
  std::string root;
  vorn_tls::TlsSettings settings;
  std::string error;
  if (!ExistingRoot(call.arguments, root)) {
    failed = kExitFailure;
    return nullptr;
  }
  if (!vorn_tls::LoadTlsSettings(root, settings, error)) {
    failed = kExitUsage;
    Fail(error);
    return nullptr;
  }
  if (!settings.intercept && !call.arguments.Has("intercept-tls")) return nullptr;
  std::unique_ptr<vorn_tls::TlsInterception> interception = vorn_tls::TlsInterception::Create(root, settings, error);
  if (!interception) {
    failed = kExitFailure;
    Fail("TLS interception cannot start: " + error);
  }
  return interception;
}

// A renewed CA (vorn-host ca --renew) is taken within a second of its files
// changing, at once on SIGHUP: one line says from when it signs.
void FollowCa(vorn_tls::TlsInterception& interception) {
  std::string message;
  switch (interception.FollowCa(message)) {
    case vorn_tls::CaChange::kNone:
      break;
    case vorn_tls::CaChange::kLoaded:
      ConsoleOut() << FormatConsoleLine("info", "ca",
                                        {{"result", "changed"},
                                         {"ca", message},
                                         {"msg",
                                          "from now on every new intercepted tunnel gets a leaf signed by the new CA, "
                                          "the cached leaves of the old one are dropped, and tunnels opened before "
                                          "keep their leaf until they close"}}) +
                          "\n"
                   << std::flush;
      break;
    case vorn_tls::CaChange::kRefused:
      ConsoleOut() << FormatConsoleLine("warning", "ca",
                                        {{"result", "refused"},
                                         {"problem", message},
                                         {"msg", "the CA files changed but are refused, the CA in use stays"}}) +
                          "\n"
                   << std::flush;
      break;
  }
}

}  // namespace

extern const OptionList kProxyOptions{kOptions};

int RunProxyCommand(const CommandCall& call) {
  vorn_proxy::ProxyOptions options;
  ServiceTelemetry telemetry;
  std::string error;
  if (!RootSettingsAccepted(call.arguments)) return kExitUsage;
  bool transparent = false;
  if (!ReadOptions(call, options, error) || !ReadTransparentMode(call, options, transparent, error) ||
      !telemetry.ReadOptions(call.arguments, error))
    return call.UsageError(error);
  if (transparent && !CanMarkUpstream(options.upstreamMark, error)) return Fail(error);

  const ModuleConsole console(ModuleLines::kConsoleLines);
  HostSessions sessions;
  if (options.inspect)
    if (const SessionStart started = StartSessions(call.arguments, options.workers, sessions);
        started != SessionStart::kStarted)
      return ExitCodeOf(started);
  int interceptionFailed = kExitOk;
  const std::unique_ptr<vorn_tls::TlsInterception> interception =
      SetUpInterception(call, options.inspect, interceptionFailed);
  if (interceptionFailed != kExitOk) return interceptionFailed;
  std::optional<vorn_proxy::TlsInterceptor> interceptor;
  if (interception) options.tlsTunnels = &interceptor.emplace(*interception);

  // By default the allocator raises this threshold after the first such
  // block is freed, and then keeps every later one it frees.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);

  // Blocked before any other thread starts, so that they all inherit the mask.
  BlockStopSignals();

  ModuleJudge judge(sessions, telemetry.recorder, /*answersAwaitRecords=*/true);
  vorn_proxy::ForwardProxy proxy =
      transparent ? vorn_proxy::ForwardProxy(options, judge, vorn_transparent::RedirectedConnections())
                  : vorn_proxy::ForwardProxy(options, judge);
  if (!proxy.Start(error)) return Fail(error);
  if (!telemetry.Start(
          sessions, [&proxy] { return static_cast<int64_t>(proxy.OpenConnections()); }, error))
    return Fail(error);
  std::ostringstream started;
  started << "proxy listening on " << vorn_admission::AuthorityText({options.listenAddress, proxy.Port()});
  for (const std::string& address : options.alsoListenAddresses)
    started << " and " << vorn_admission::AuthorityText({address, proxy.Port()});
  started << (transparent ? " for redirected connections (transparent mode)" : "") << ", " << options.workers
          << (options.workers == 1 ? " worker" : " workers")
          << (options.connectionThreads > 1
                  ? " of " + std::to_string(options.connectionThreads) + " connection threads each"
                  : "")
          << ", requests up to " << options.maxRequestBytes << " bytes, "
          << (options.inspect ? "judged by the module" : "bypassing the module")
          << (interception ? ", intercepting TLS" : "");
  if (!sessions.empty())
    started << "; root " << sessions.front()->Settings().root << ", policy " << sessions.front()->Settings().policyFile;
  started << telemetry.Description();
  ConsoleOut() << FormatConsoleLine("info", "listening", {{"msg", started.str()}}) + "\n" << std::flush;
  ReportDispatchProblem(sessions);
  // What a burst of large uploads left free goes back within a second or
  // two; a renewed CA is taken as soon.
  const int exitCode = ServeUntilInterrupted(sessions, telemetry.recorder, {}, [&interception, &proxy] {
    if (interception) FollowCa(*interception);
    proxy.GiveBackMemory();
  });
  if (!proxy.Drain(kDrainDeadline)) Fail("stopping: requests still in flight after the deadline were dropped");
  proxy.Stop();
  judge.FinishLines();
  telemetry.metrics.Stop();  // its page counts the proxy's connections
  ConsoleOut() << FormatConsoleLine("info", "stopped", {{"msg", "proxy stopped"}}) + "\n" << std::flush;
  return exitCode;
}

}  // namespace vorn_host
