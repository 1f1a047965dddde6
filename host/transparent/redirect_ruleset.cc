#include "host/transparent/redirect_ruleset.h"

#include <cstdio>

namespace vorn_transparent {
namespace {

constexpr uint16_t kQuicPort = 443;

std::string TableLine() { return "table " + std::string(kTableFamily) + " " + std::string(kTableName); }

std::string PortSet(const std::vector<uint16_t>& ports) {
  std::string text = "{ ";
  for (size_t i = 0; i < ports.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(ports[i]);
  return text + " }";
}

std::string MarkText(uint32_t mark) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", mark);
  return text;
}

// The rules every chain opens with: the proxy's own connections, and unless
// asked, loopback destinations, pass untouched.
std::string Exemptions(const RedirectRules& rules) {
  std::string text = "    meta mark " + MarkText(rules.proxyMark) + " return\n";
  if (!rules.redirectLoopback) text += "    ip daddr 127.0.0.0/8 return\n    ip6 daddr ::1 return\n";
  return text;
}

}  // namespace

std::string InstallScript(const RedirectRules& rules) {
  const std::string table = TableLine();
  return table + "\ndelete " + table + "\n" + table +
         " {\n"
         "  chain redirect_to_proxy {\n"
         // dstnat names this priority in prerouting only.
         "    type nat hook output priority -100; policy accept;\n" +
         Exemptions(rules) + "    meta l4proto tcp tcp dport " + PortSet(rules.ports) +
         " redirect to :" + std::to_string(rules.proxyPort) +
         "\n"
         "  }\n"
         "  chain drop_quic {\n"
         "    type filter hook output priority filter; policy accept;\n" +
         Exemptions(rules) + "    meta l4proto udp udp dport " + std::to_string(kQuicPort) +
         " counter drop\n"
         "  }\n"
         "}\n";
}

std::string RemoveScript() {
  const std::string table = TableLine();
  return table + "\ndelete " + table + "\n";
}

}  // namespace vorn_transparent
