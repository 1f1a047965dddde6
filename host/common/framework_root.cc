#include "host/common/framework_root.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "host/common/settings_table.h"
#include "platform/code_page.h"
#include "platform/profile.h"

namespace vorn_host {
namespace {

constexpr char kBaseDefault[] = "base";
constexpr char kLogConfigDefault[] = "logconfig";
constexpr char kLogDefault[] = "log";
constexpr char kPolicyDefault[] = "base/policy.json";

std::u16string Wide(std::string_view text) { return platform::BytesToUtf16(platform::kCodePageUtf8, text); }
std::string Narrow(std::u16string_view text) { return platform::Utf16ToBytes(platform::kCodePageUtf8, text); }

std::string NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string HomeDirectory() {
  std::string home = NonEmptyVariable("HOME");
  if (!home.empty()) return home;
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : ".";
}

std::string SettingsPath(const std::string& root) { return (std::filesystem::path(root) / kSettingsFileName).string(); }

}  // namespace

std::string DefaultRoot() {
  std::string dataHome = NonEmptyVariable("XDG_DATA_HOME");
  if (dataHome.empty()) dataHome = HomeDirectory() + "/.local/share";
  return dataHome + "/vorn-host";
}

std::string CurrentRoot() {
  const std::string root = NonEmptyVariable(kRootVariable);
  return root.empty() ? DefaultRoot() : root;
}

void UseRoot(const std::string& root) {
  std::error_code noWorkingDirectory;
  const std::filesystem::path absolute = std::filesystem::absolute(root, noWorkingDirectory);
  setenv(kRootVariable, (noWorkingDirectory ? std::filesystem::path(root) : absolute).lexically_normal().c_str(), 1);
}

std::string FrameworkSetting(const std::string& root, std::string_view section, std::string_view key,
                             std::string_view fallback) {
  return Narrow(platform::GetPrivateProfileString(Wide(section), Wide(key), Wide(fallback), Wide(SettingsPath(root))));
}

bool FrameworkSwitch(const std::string& root, std::string_view section, std::string_view key, bool fallback) {
  return ParseSwitch(FrameworkSetting(root, section, key, "")).value_or(fallback);
}

std::chrono::milliseconds FrameworkMillisecondsSetting(const std::string& root, std::string_view section,
                                                       std::string_view key, std::chrono::milliseconds fallback,
                                                       std::chrono::milliseconds most) {
  const std::string text = FrameworkSetting(root, section, key, "");
  int64_t milliseconds = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() || milliseconds < 0) return fallback;
  return std::min(std::chrono::milliseconds(milliseconds), most);
}

std::string FrameworkPathSetting(const std::string& root, std::string_view section, std::string_view key,
                                 std::string_view fallback) {
  const std::filesystem::path value = FrameworkSetting(root, section, key, fallback);
  if (value.empty() || value.is_absolute()) return value.string();
  return (std::filesystem::path(root) / value).lexically_normal().string();
}

FrameworkSettings LoadFrameworkSettings(const std::string& root) {
  FrameworkSettings settings;
  settings.root = root;
  settings.baseDirectory = FrameworkPathSetting(root, "paths", "base", kBaseDefault);
  settings.logConfigDirectory = FrameworkPathSetting(root, "paths", "log_config", kLogConfigDefault);
  settings.logDirectory = FrameworkPathSetting(root, "paths", "log", kLogDefault);
  settings.policyFile = FrameworkPathSetting(root, "policy", "file", kPolicyDefault);
  settings.popupAllowed = FrameworkSwitch(root, "popup", "allowed", true);
  return settings;
}

std::string DefaultSettingsText() {
  return std::string(
             "; Settings of the substitute framework that vorn-host loads.\n"
             "; Relative paths count from the directory of this file, the framework root.\n"
             "; Switches take true or false (or 1 or 0); an unknown section or key is refused\n"
             "; (vorn-host config check says where).\n"
             "\n"
             "[paths]\n"
             "; The framework's base directory (path kind 0x200002): the module finds\n"
             "; dlp/x86/DispatchDB.dll and vorn/VornWebFlowOutFileCtrl.ini under it.\n"
             "base=") +
         kBaseDefault +
         "\n"
         "; The directory of the module's logger configuration dslog.dat (path kind 0x200007).\n"
         "log_config=" +
         kLogConfigDefault +
         "\n"
         "; The directory the framework's log writer appends <name>.log files to.\n"
         "log=" +
         kLogDefault +
         "\n"
         "\n"
         "[policy]\n"
         "; The policy file that datamonplugin.ext answers the module's policy reads from.\n"
         "file=" +
         kPolicyDefault +
         "\n"
         "\n"
         "[popup]\n"
         "; Whether a popup may be shown now (the framework's answer to 0x10402): true or false.\n"
         "allowed=true\n"
         "\n"
         "[proxy]\n"
         "; vorn-host proxy; each key has a command-line option of the same name\n"
         "; (--get-bodies for get_bodies), which wins. Defaults shown commented out.\n"
         "; Client ranges served besides none (loopback only); needed to listen elsewhere.\n"
         ";allow=192.168.0.0/16,fd00::/8\n"
         "; Ports that TLS inside CONNECT is relayed to; other TLS tunnels are closed.\n"
         ";connect_ports=443\n"
         "; judge: bodies on GET, HEAD, OPTIONS and TRACE are judged and forwarded; refuse: 400.\n"
         ";get_bodies=refuse\n"
         ";max_request_bytes=67108864\n"
         ";max_header_bytes=65536\n"
         "; Seconds from a request's first byte to the end of its header section.\n"
         ";header_timeout=30\n"
         "; Bytes per second a body must average once it has come for body_rate_grace seconds (0: off).\n"
         ";min_body_rate=1024\n"
         ";body_rate_grace=10\n"
         ";max_connections=4096\n"
         "; Request bytes held across all connections.\n"
         ";max_buffered_bytes=1073741824\n"
         "; mode=transparent (or --transparent): serve the connections that the rules of\n"
         "; vorn-host transparent --install redirect, towards their original destinations.\n"
         ";mode=forward\n"
         "; The port it then listens on, at 127.0.0.1 and ::1 (the rules redirect there).\n"
         ";transparent_listen=3129\n"
         "; Outgoing TCP to these ports of every process but the proxy is redirected.\n"
         ";transparent_ports=80,443\n"
         "; The socket mark of the proxy's own upstream connections, which the rules exempt.\n"
         ";transparent_mark=0x766f726e\n"
         "; redirect: connections to loopback addresses are redirected too; exempt: left alone.\n"
         ";transparent_loopback=exempt\n"
         "; A redirected connection carrying neither HTTP nor TLS: relay (reported not inspected) or close.\n"
         ";transparent_other=relay\n"
         "\n"
         "[tls]\n"
         "; vorn-host proxy: intercept HTTPS tunnels (true) so that the module judges the\n"
         "; requests inside them, with certificates signed by the CA in tls/ (vorn-host ca).\n"
         "intercept=false\n"
         "; Host names whose tunnels are relayed unread, e.g. *.bank.example, updates.example.com\n"
         "pass_through=\n"
         "; CA certificates (PEM) trusted for origin servers besides the system's trust store.\n"
         "upstream_ca_file=\n"
         "\n"
         "[log]\n"
         "; vorn-host proxy and icap: each judged request, and each request they answer\n"
         "; themselves (refused, failed), one JSON line; moved to PATH.1 above decisions_max_bytes.\n"
         "decisions=log/decisions.jsonl\n"
         ";decisions_max_bytes=10485760\n"
         "; true: every request one JSON line in access.jsonl of the log directory.\n"
         ";access=false\n"
         ";access_max_bytes=10485760\n";
}

}  // namespace vorn_host
