// vorn-host proxy: an HTTP forward proxy that puts the module in front of
// real traffic. Every complete request a client sends is handed to the
// module as a request event, with the upstream's address and port, before
// anything of it goes upstream; a forbidden one is answered 403 with the
// module's notification. Each worker has its own module object, and every
// client stays with one worker. Runs until interrupted, following the policy
// file meanwhile.

#include <iostream>

#include "host/proxy/forward_proxy.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/serving_sessions.h"

namespace vorn_host {
namespace {

bool ReadOptions(const CommandCall& call, vorn_proxy::ProxyOptions& options, std::string& error) {
  if (!call.arguments.OnlyOptions(
          {"listen", "workers", "max-request-bytes", "bypass", "root", "module", "framework-dir"}, error))
    return false;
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
  if (call.arguments.Has("max-request-bytes") &&
      (!ParseCount(call.arguments.Option("max-request-bytes"), options.maxRequestBytes) ||
       options.maxRequestBytes == 0)) {
    error = "--max-request-bytes needs a positive byte count";
    return false;
  }
  options.inspect = !call.arguments.Has("bypass");
  return true;
}

}  // namespace

int RunProxyCommand(const CommandCall& call) {
  vorn_proxy::ProxyOptions options;
  std::string error;
  if (!ReadOptions(call, options, error)) return call.UsageError(error);

  HostSessions sessions;
  if (options.inspect && !StartSessions(call.arguments, options.workers, sessions)) return kExitFailure;

  // Blocked before the proxy's threads start, so that they inherit the mask.
  BlockStopSignals();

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
