#include "host/admission/request_target.h"

#include <http_parser.h>

#include <charconv>

#include "host/admission/framing_rules.h"

namespace vorn_admission {
namespace {

std::string_view Field(std::string_view url, const http_parser_url& parts, http_parser_url_fields field) {
  if ((parts.field_set & (1u << field)) == 0) return {};
  return url.substr(parts.field_data[field].off, parts.field_data[field].len);
}

bool HasField(const http_parser_url& parts, http_parser_url_fields field) {
  return (parts.field_set & (1u << field)) != 0;
}

}  // namespace

std::string AuthorityText(const Authority& authority) {
  const bool ipv6 = authority.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + authority.host + "]" : authority.host) + ":" + std::to_string(authority.port);
}

bool ReadAuthority(std::string_view text, uint16_t defaultPort, Authority& authority) {
  std::string_view host;
  std::string_view portText;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) portText = text.substr(colon + 1);
  }
  if (host.empty()) return false;
  authority.host = std::string(host);
  authority.port = defaultPort;
  if (portText.empty()) return true;
  const char* last = portText.data() + portText.size();
  const auto [end, failure] = std::from_chars(portText.data(), last, authority.port);
  return failure == std::errc() && end == last && authority.port != 0;
}

bool ReadConnectTarget(std::string_view target, Authority& authority) {
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(target.data(), target.size(), 1, &parts) != 0) return false;
  authority.host = std::string(Field(target, parts, UF_HOST));
  authority.port = parts.port;
  return authority.port != 0 && !authority.host.empty();
}

bool ReadAbsoluteTarget(std::string_view target, Authority& authority, std::string& originForm, TargetSchemes schemes) {
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(target.data(), target.size(), 0, &parts) != 0) return false;
  const std::string_view scheme = Field(target, parts, UF_SCHEMA);
  const bool https = schemes == TargetSchemes::kHttpAndHttps && EqualsIgnoringCase(scheme, "https");
  if ((!https && !EqualsIgnoringCase(scheme, "http")) || !HasField(parts, UF_HOST)) return false;
  if (HasField(parts, UF_PORT) && parts.port == 0) return false;
  authority.host = std::string(Field(target, parts, UF_HOST));
  authority.port = HasField(parts, UF_PORT) ? parts.port : https ? kHttpsPort : kHttpPort;
  const std::string_view path = Field(target, parts, UF_PATH);
  originForm = path.empty() ? "/" : std::string(path);
  if (HasField(parts, UF_QUERY)) originForm.append("?").append(Field(target, parts, UF_QUERY));
  return true;
}

uint16_t SchemePort(std::string_view target) {
  return StartsWithIgnoringCase(target, "https:") ? kHttpsPort : kHttpPort;
}

bool HostFieldNames(std::string_view hostField, const Authority& authority, uint16_t defaultPort) {
  Authority named;
  return ReadAuthority(hostField, defaultPort, named) && EqualsIgnoringCase(named.host, authority.host) &&
         named.port == authority.port;
}

}  // namespace vorn_admission
