#include "host/vorn_host/transparent_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "host/common/framework_root.h"
#include "host/vorn_host/arguments.h"

namespace vorn_host {
namespace {

// Decimal or 0x-prefixed hexadecimal, not 0 (an unmarked connection).
bool ParseMark(const std::string& text, uint32_t& mark) {
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value == 0 || value > std::numeric_limits<uint32_t>::max()) return false;
  mark = static_cast<uint32_t>(value);
  return true;
}

bool Choice(const std::string& text, const char* yes, const char* no, bool& value) {
  if (text.empty()) return true;
  if (text != yes && text != no) return false;
  value = text == yes;
  return true;
}

}  // namespace

bool LoadTransparentSettings(const std::string& root, TransparentSettings& settings, std::string& error) {
  vorn_transparent::RedirectRules& rules = settings.rules;
  const std::string listen = FrameworkSetting(root, "proxy", "transparent_listen", "");
  size_t port = 0;
  if (!listen.empty() && (!ParseCount(listen, port) || port == 0 || port > 65535)) {
    error = "[proxy] transparent_listen needs a port from 1 to 65535";
    return false;
  }
  if (port != 0) rules.proxyPort = static_cast<uint16_t>(port);
  const std::string ports = FrameworkSetting(root, "proxy", "transparent_ports", "");
  if (!ports.empty() && !ParsePortList(ports, rules.ports)) {
    error = "[proxy] transparent_ports needs PORT[,PORT]";
    return false;
  }
  const std::string mark = FrameworkSetting(root, "proxy", "transparent_mark", "");
  if (!mark.empty() && !ParseMark(mark, rules.proxyMark)) {
    error = "[proxy] transparent_mark needs a mark from 1 to 0xffffffff";
    return false;
  }
  if (!Choice(FrameworkSetting(root, "proxy", "transparent_loopback", ""), "redirect", "exempt",
              rules.redirectLoopback)) {
    error = "[proxy] transparent_loopback needs redirect or exempt";
    return false;
  }
  if (!Choice(FrameworkSetting(root, "proxy", "transparent_other", ""), "relay", "close",
              settings.relaysOtherProtocols)) {
    error = "[proxy] transparent_other needs relay or close";
    return false;
  }
  if (std::find(rules.ports.begin(), rules.ports.end(), rules.proxyPort) != rules.ports.end()) {
    error = "[proxy] transparent_listen must not be one of transparent_ports";
    return false;
  }
  return true;
}

bool TransparentModeSet(const std::string& root, bool& transparent, std::string& error) {
  transparent = false;
  if (Choice(FrameworkSetting(root, "proxy", "mode", ""), "transparent", "forward", transparent)) return true;
  error = "[proxy] mode needs forward or transparent";
  return false;
}

}  // namespace vorn_host
