// vorn-host origin: a loopback origin server to try the proxy against on a
// machine without one; it answers every complete request 200 with the number
// of body bytes it received, until it is interrupted.

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <limits>

#include "host/common/console_format.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/loopback_http.h"

namespace vorn_host {
namespace {

constexpr uint16_t kDefaultPort = 8080;

constexpr OptionSpec kOptions[] = {
    {"port", "N", "the port on 127.0.0.1 (default 8080; 0 takes a free port)"},
};

}  // namespace

extern const OptionList kOriginOptions{kOptions};

int RunOriginCommand(const CommandCall& call) {
  if (!call.arguments.Positional().empty()) return call.UsageError("origin takes no file arguments");
  size_t port = kDefaultPort;
  if (call.arguments.Has("port") &&
      (!ParseCount(call.arguments.Option("port"), port) || port > std::numeric_limits<uint16_t>::max()))
    return call.UsageError("--port needs a port number from 0 to 65535");
  // Blocked before the server's threads start, so that they inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  LoopbackServer server;
  std::string error;
  if (!server.Start({"origin"}, error, {static_cast<uint16_t>(port)})) return Fail(error);
  std::cout << FormatConsoleLine("info", "listening",
                                 {{"msg", "origin listening on 127.0.0.1:" + std::to_string(server.Port(0)) +
                                              ", answering every request 200"}}) +
                   "\n"
            << std::flush;
  int signal = 0;
  sigwait(&stop, &signal);
  server.Stop();
  std::cout << FormatConsoleLine("info", "stopped",
                                 {{"msg", "origin stopped"}, {"answered", std::to_string(server.Answered(0))}}) +
                   "\n"
            << std::flush;
  return kExitOk;
}

}  // namespace vorn_host
