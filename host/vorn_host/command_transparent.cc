// vorn-host transparent: the nftables rules that send every outgoing HTTP
// and HTTPS connection of the machine to `vorn-host proxy --transparent`,
// in a table of their own. --print-nft shows them, --install puts them in
// place (again: the same), --remove takes exactly them away, --status says
// whether they are in place and whether the proxy listens behind them.
// The port, the ports redirected and the proxy's mark come from the root.

#include <iostream>

#include "host/common/framework_root.h"
#include "host/proxy/asio.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/system_program.h"
#include "host/vorn_host/transparent_settings.h"

namespace vorn_host {
namespace {

using vorn_transparent::kTableFamily;
using vorn_transparent::kTableName;

constexpr OptionSpec kOptions[] = {
    {"print-nft", "", "print the nftables ruleset that --install applies"},
    {"install", "", "put the rules in place (needs root or CAP_NET_ADMIN; again: nothing changes)"},
    {"remove", "", "take the rules away (nothing else of nftables is touched)"},
    {"status", "", "whether the rules are in place (exit 0) or not (exit 1), and whether the proxy listens"},
    kRootOption};

std::string TableName() { return std::string(kTableFamily) + " " + std::string(kTableName); }

// Runs nft with `arguments` after its path; `failed` set, with a message
// printed, when it is missing or refuses.
ProgramRun RunNft(std::vector<std::string> arguments, std::string_view script, const char* doing, bool& failed) {
  failed = true;
  const std::string nft = FindSystemProgram("nft");
  if (nft.empty()) {
    Fail(std::string("cannot ") + doing + ": nft is not installed (Debian: apt-get install nftables)");
    return {};
  }
  arguments.insert(arguments.begin(), nft);
  ProgramRun run = RunSystemProgram(arguments, script);
  if (!run.started) {
    Fail(std::string("cannot ") + doing + ": " + nft + " does not run");
    return run;
  }
  failed = false;
  return run;
}

int Apply(std::string_view script, const char* doing) {
  bool failed = false;
  const ProgramRun run = RunNft({"-f", "-"}, script, doing, failed);
  if (failed) return kExitFailure;
  if (run.exitCode == 0) return kExitOk;
  std::cerr << run.output;
  const bool noRights = run.output.find("Operation not permitted") != std::string::npos;
  return Fail(std::string("cannot ") + doing + ": nft refused" +
              (noRights ? " (changing the rules needs root or CAP_NET_ADMIN)" : ""));
}

// Whether anything listens on the proxy's IPv4 address and port.
bool ProxyListens(uint16_t port) {
  asio::io_context io;
  vorn_proxy::tcp::socket probe(io);
  asio::error_code error;
  probe.connect({asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

int Status(const TransparentSettings& settings) {
  bool failed = false;
  const ProgramRun run =
      RunNft({"list", "table", std::string(kTableFamily), std::string(kTableName)}, {}, "read the rules", failed);
  if (failed) return kExitFailure;
  const uint16_t port = settings.rules.proxyPort;
  const bool listens = ProxyListens(port);
  if (run.exitCode != 0) {
    std::cout << "rules: not in place (table " << TableName() << " absent); connections go out unredirected\n"
              << "proxy: " << (listens ? "listening" : "not listening") << " on 127.0.0.1:" << port << "\n";
    return kExitFailure;
  }
  std::cout << "rules: in place (table " << TableName() << "), redirecting to port " << port << "\n"
            << "proxy: "
            << (listens ? "listening on 127.0.0.1:" + std::to_string(port)
                        : "not listening on 127.0.0.1:" + std::to_string(port) + ": redirected connections are refused")
            << "\n\n"
            << run.output;
  return kExitOk;
}

}  // namespace

extern const OptionList kTransparentOptions{kOptions};

int RunTransparentCommand(const CommandCall& call) {
  if (!call.arguments.Positional().empty()) return call.UsageError("transparent takes no file arguments");
  const int actions = call.arguments.Has("print-nft") + call.arguments.Has("install") + call.arguments.Has("remove") +
                      call.arguments.Has("status");
  if (actions != 1) return call.UsageError("give one of --print-nft, --install, --remove and --status");
  if (call.arguments.Has("remove")) {
    const int removed = Apply(vorn_transparent::RemoveScript(), "remove the rules");
    if (removed == kExitOk) std::cout << "removed table " << TableName() << " (if it was there)\n";
    return removed;
  }
  TransparentSettings settings;
  std::string error;
  if (!LoadTransparentSettings(call.arguments.Option("root", CurrentRoot()), settings, error))
    return call.UsageError(error);
  if (call.arguments.Has("status")) return Status(settings);
  const std::string script = vorn_transparent::InstallScript(settings.rules);
  if (call.arguments.Has("print-nft")) {
    std::cout << script;
    return kExitOk;
  }
  const int installed = Apply(script, "install the rules");
  if (installed == kExitOk)
    std::cout << "installed table " << TableName() << ": outgoing TCP to the redirected ports goes to port "
              << settings.rules.proxyPort << ", outgoing UDP to port 443 is dropped; start vorn-host proxy "
              << "--transparent with the same root\n";
  return installed;
}

}  // namespace vorn_host
