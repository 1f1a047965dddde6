// vorn-host icap: an ICAP REQMOD service (RFC 3507) for a gateway proxy
// that intercepts TLS. Every request the proxy hands over is judged by the
// module as the origin would receive it; a forbidden one is answered with
// the same 403 page as the forward proxy's. Workers, module objects and
// the policy file are handled as for `vorn-host proxy`. Runs until
// SIGTERM or SIGINT, then lets transactions in flight finish (up to 10 s).

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "host/admission/request_target.h"
#include "host/common/console_format.h"
#include "host/common/framework_root.h"
#include "host/common/text_file.h"
#include "host/icap/icap_service.h"
#include "host/proxy/client_access.h"
#include "host/proxy/worker_runtime.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/console_lines.h"
#include "host/vorn_host/serving_sessions.h"

namespace vorn_host {
namespace {

constexpr char kClientIpSection[] = "icap";
constexpr char kClientIpKey[] = "client_ip_header";

// The ISTag follows the delivered policy: equal policy files give equal
// tags, so services on one root answer alike, and every edit gives a new
// one (FNV-1a over the file's bytes).
std::string PolicyTag(const HostSessions& sessions) {
  if (sessions.empty()) return "vorn-bypass";
  std::string policy;
  if (!ReadTextFile(sessions.front()->Settings().policyFile, policy)) policy.clear();
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char byte : policy) hash = (hash ^ byte) * 1099511628211ull;
  char digits[17];
  snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("vorn-") + digits;
}

// The squid.conf lines that put this service in front of every request,
// HTTPS included, and fail closed when it cannot be reached.
std::string SquidConfiguration(const vorn_icap::IcapOptions& options) {
  const std::string service =
      "icap://" + vorn_admission::AuthorityText({options.serving.listenAddress, options.serving.listenPort}) +
      "/reqmod";
  return "# Upload control: every request is judged by vorn-host icap before it leaves.\n"
         "icap_enable on\n"
         "icap_preview_enable on\n"
         "icap_persistent_connections on\n"
         "adaptation_send_client_ip on\n"
         "# bypass=0: when the service cannot be reached, requests fail instead of passing unjudged.\n"
         "icap_service vorn_reqmod reqmod_precache " +
         service +
         " bypass=0\n"
         "adaptation_access vorn_reqmod allow all\n"
         "# A restarted service is used again as soon as it listens: failures never suspend it, and a\n"
         "# failed OPTIONS request is retried after Squid's shortest delay (by default 10 failures suspend\n"
         "# it until its OPTIONS are fetched again, 180 s after a failed fetch, every request failing meanwhile).\n"
         "icap_service_failure_limit -1\n"
         "icap_service_revival_delay 30\n"
         "# Squid 5.7 drops some large uploads sent through ICAP without this.\n"
         "client_request_buffer_max_size 64 MB\n"
         "\n"
         "# HTTPS: intercept TLS with a CA of your own (see the README's gateway section).\n"
         "http_port 3128 ssl-bump tls-cert=/etc/squid/vorn-gateway-ca.pem generate-host-certificates=on "
         "dynamic_cert_mem_cache_size=16MB\n"
         "sslcrtd_program /usr/lib/squid/security_file_certgen -s /var/lib/squid/vorn_ssl_db -M 16MB\n"
         "acl step1 at_step SslBump1\n"
         "ssl_bump peek step1\n"
         "ssl_bump bump all\n";
}

constexpr OptionSpec kOptions[] = {
    {"listen", "ADDR:PORT", "where to listen (default 127.0.0.1:1344; port 0 takes a free port)"},
    {"allow", "CIDR[,CIDR]", "the ICAP clients served besides none (default: loopback clients only)"},
    {"workers", "N", "event-loop threads, each with a module object of its own (default 1, at most 64)"},
    {"max-request-bytes", "N", "the largest encapsulated request (default 67108864)"},
    {"bypass", "", "answer every request unmodified without the module (to measure what judging costs)"},
    {"print-squid-conf", "", "print the squid.conf lines that put this service in front of every request, and exit"},
    kMetricsOption,
    kLogAllOption,
    kAllowEmptyDispatchOption,
    kRootOption,
    kModuleOption,
    kFrameworkDirOption};

bool ReadOptions(const CommandCall& call, vorn_icap::IcapOptions& options, std::string& error) {
  if (!call.arguments.Positional().empty()) {
    error = "icap takes no file arguments";
    return false;
  }
  vorn_proxy::ProxyOptions& serving = options.serving;
  if (call.arguments.Has("listen") &&
      !ParseAddressAndPort(call.arguments.Option("listen"), serving.listenAddress, serving.listenPort)) {
    error = "--listen needs ADDR:PORT";
    return false;
  }
  // An ICAP client on another machine (a Squid node) is served once its
  // address is allowed, as the proxy's clients are.
  if (call.arguments.Has("allow") &&
      !vorn_proxy::ParseClientRanges(call.arguments.Option("allow"), serving.allowedClients)) {
    error = "--allow needs CIDR[,CIDR]";
    return false;
  }
  if (!ReadWorkerCount(call.arguments, serving.workers, error)) return false;
  if (call.arguments.Has("max-request-bytes") &&
      (!ParseCount(call.arguments.Option("max-request-bytes"), serving.maxRequestBytes) ||
       serving.maxRequestBytes == 0)) {
    error = "--max-request-bytes needs a positive byte count";
    return false;
  }
  serving.inspect = !call.arguments.Has("bypass");
  return true;
}

// The fleet of [fleet] nodes, with this node ([fleet] name) among them;
// null without one. False with `error` set when the settings are unusable.
bool ReadFleet(const std::string& root, std::unique_ptr<vorn_icap::FleetRouter>& fleet, std::string& error) {
  const std::string listed = FrameworkSetting(root, "fleet", "nodes", "");
  if (listed.empty()) return true;
  std::vector<vorn_icap::FleetNode> nodes;
  if (!vorn_icap::ParseFleetNodes(listed, nodes, error)) return false;
  const std::string self = FrameworkSetting(root, "fleet", "name", "");
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].name == self) {
      fleet = std::make_unique<vorn_icap::FleetRouter>(std::move(nodes), i);
      return true;
    }
  error = "[fleet] nodes does not name this node ([fleet] name = " + self + ")";
  return false;
}

}  // namespace

extern const OptionList kIcapOptions{kOptions};

int RunIcapCommand(const CommandCall& call) {
  vorn_icap::IcapOptions options;
  ServiceTelemetry telemetry;
  std::string error;
  if (!RootSettingsAccepted(call.arguments)) return kExitUsage;
  if (!ReadOptions(call, options, error) || !telemetry.ReadOptions(call.arguments, error))
    return call.UsageError(error);
  if (call.arguments.Has("print-squid-conf")) {
    std::cout << SquidConfiguration(options);
    return kExitOk;
  }
  // After printing: the printed configuration is for the gateway's machine.
  if (!vorn_proxy::ListenAddressAllowed(options.serving, error)) return call.UsageError(error);

  const ModuleConsole console(ModuleLines::kConsoleLines);
  HostSessions sessions;
  std::unique_ptr<vorn_icap::FleetRouter> fleet;
  if (options.serving.inspect) {
    if (const SessionStart started = StartSessions(call.arguments, options.serving.workers, sessions);
        started != SessionStart::kStarted)
      return ExitCodeOf(started);
    const std::string& root = sessions.front()->Settings().root;
    options.clientIpHeader = FrameworkSetting(root, kClientIpSection, kClientIpKey, options.clientIpHeader);
    if (!ReadFleet(root, fleet, error)) {
      Fail("settings file refused: " + error);
      return kExitUsage;
    }
  }

  BlockStopSignals();
  ModuleJudge judge(sessions, telemetry.recorder);
  vorn_icap::IcapService service(options, judge, PolicyTag(sessions));
  service.UseFleet(fleet.get());
  if (!service.Start(error)) return Fail(error);
  if (!telemetry.Start(
          sessions, [] { return int64_t{-1}; }, error))
    return Fail(error);
  std::ostringstream started;
  started << "icap listening on " << vorn_admission::AuthorityText({options.serving.listenAddress, service.Port()})
          << ", " << options.serving.workers << (options.serving.workers == 1 ? " worker" : " workers")
          << ", requests up to " << options.serving.maxRequestBytes << " bytes, "
          << (options.serving.inspect ? "judged by the module" : "bypassing the module") << ", ISTag "
          << service.ServiceTag() << telemetry.Description();
  ConsoleOut() << FormatConsoleLine("info", "listening", {{"msg", started.str()}}) + "\n" << std::flush;
  ReportDispatchProblem(sessions);
  const int exitCode = ServeUntilInterrupted(sessions, telemetry.recorder, [&] {
    service.SetServiceTag(PolicyTag(sessions));
    ConsoleOut() << FormatConsoleLine("info", "istag", {{"tag", service.ServiceTag()}}) + "\n" << std::flush;
  });
  if (!service.Drain(kDrainDeadline)) Fail("stopping: transactions still in flight after the deadline were dropped");
  service.Stop();
  judge.FinishLines();
  ConsoleOut() << FormatConsoleLine("info", "stopped", {{"msg", "icap stopped"}}) + "\n" << std::flush;
  return exitCode;
}

}  // namespace vorn_host
