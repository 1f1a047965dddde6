#include "host/proxy/upstream_target.h"

#include <charconv>

namespace vorn_proxy {
namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

std::string_view Field(std::string_view url, const http_parser_url& parts, http_parser_url_fields field) {
  if ((parts.field_set & (1u << field)) == 0) return {};
  return url.substr(parts.field_data[field].off, parts.field_data[field].len);
}

bool HasField(const http_parser_url& parts, http_parser_url_fields field) {
  return (parts.field_set & (1u << field)) != 0;
}

// "name", "name:port", "[v6]" or "[v6]:port"; an empty port is the default.
bool SplitAuthority(std::string_view authority, uint16_t defaultPort, std::string_view& host, uint16_t& port) {
  std::string_view portText;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  port = defaultPort;
  if (portText.empty()) return !host.empty();
  const char* last = portText.data() + portText.size();
  const auto [end, failure] = std::from_chars(portText.data(), last, port);
  return failure == std::errc() && end == last && port != 0 && !host.empty();
}

bool HostFieldNamesTarget(const RequestHead& head, const UpstreamTarget& upstream, uint16_t defaultPort) {
  if (!head.headers.host) return head.httpMajor == 1 && head.httpMinor == 0;
  std::string_view host;
  uint16_t port = 0;
  return SplitAuthority(*head.headers.host, defaultPort, host, port) && EqualsIgnoringCase(host, upstream.host) &&
         port == upstream.port;
}

bool IsOriginForm(const RequestHead& head, std::string_view target) {
  if (target == "*") return head.method == HTTP_OPTIONS;
  return target.starts_with('/');
}

bool ReadConnectTarget(std::string_view target, UpstreamTarget& upstream) {
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(target.data(), target.size(), 1, &parts) != 0) return false;
  upstream.host = std::string(Field(target, parts, UF_HOST));
  upstream.port = parts.port;
  return upstream.port != 0;
}

bool ReadAbsoluteTarget(std::string_view target, UpstreamTarget& upstream) {
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(target.data(), target.size(), 0, &parts) != 0) return false;
  if (!EqualsIgnoringCase(Field(target, parts, UF_SCHEMA), "http") || !HasField(parts, UF_HOST)) return false;
  if (HasField(parts, UF_PORT) && parts.port == 0) return false;
  upstream.host = std::string(Field(target, parts, UF_HOST));
  upstream.port = HasField(parts, UF_PORT) ? parts.port : kHttpPort;
  const std::string_view path = Field(target, parts, UF_PATH);
  upstream.originForm = path.empty() ? "/" : std::string(path);
  if (HasField(parts, UF_QUERY)) upstream.originForm.append("?").append(Field(target, parts, UF_QUERY));
  return true;
}

}  // namespace

bool ReadUpstreamTarget(const RequestHead& head, std::string_view target, UpstreamTarget& upstream) {
  upstream = UpstreamTarget();
  if (head.IsConnect()) return ReadConnectTarget(target, upstream);
  return ReadAbsoluteTarget(target, upstream) && HostFieldNamesTarget(head, upstream, kHttpPort);
}

bool ReadTunnelTarget(const RequestHead& head, std::string_view target, const UpstreamTarget& tunnel,
                      UpstreamTarget& upstream) {
  upstream = UpstreamTarget{tunnel.host, tunnel.port, std::string(target)};
  return !head.IsConnect() && IsOriginForm(head, target) && HostFieldNamesTarget(head, tunnel, kHttpsPort);
}

}  // namespace vorn_proxy
