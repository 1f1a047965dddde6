#pragma once
// The nftables ruleset of the transparent mode, in a table of its own so
// that removing it takes away exactly what installing it added, and
// nothing of the administrator's. Installing is one `nft -f` transaction
// that replaces the table whole: running it again changes nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_transparent {

inline constexpr std::string_view kTableFamily = "inet";
inline constexpr std::string_view kTableName = "vorn_host_transparent";

struct RedirectRules {
  uint16_t proxyPort = 0;  // where the proxy listens, on 127.0.0.1 and ::1
  // The proxy's upstream connections carry it and pass unredirected.
  uint32_t proxyMark = 0;
  // Outgoing TCP to these ports goes to the proxy.
  std::vector<uint16_t> ports;
  // Connections to loopback addresses are left alone unless this is set.
  bool redirectLoopback = false;
};

// What `nft -f` installs: the table made if missing, emptied and filled in
// one transaction. Locally made TCP to the ports is redirected to the
// proxy (IPv4 to 127.0.0.1, IPv6 to ::1); UDP to port 443 (QUIC) is
// dropped, so that browsers fall back to TCP. With the proxy down the
// redirected connections meet a closed port: they fail, never go around.
std::string InstallScript(const RedirectRules& rules);
// What `nft -f` runs to remove the table, whether or not it is there.
std::string RemoveScript();

}  // namespace vorn_transparent
