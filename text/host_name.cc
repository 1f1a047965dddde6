#include "text/host_name.h"

#include "text/text_utils.h"

std::string_view HostOfAuthority(std::string_view authority) {
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos) return authority;
  return authority.substr(0, colon);
}

std::string_view PortOfAuthority(std::string_view authority) {
  const std::string_view host = HostOfAuthority(authority);
  if (host.size() == authority.size()) return {};
  const size_t hostEnd = authority.starts_with('[') ? host.size() + 2 : host.size();
  return hostEnd < authority.size() && authority[hostEnd] == ':' ? authority.substr(hostEnd + 1) : std::string_view();
}

bool HostIsWithinDomain(std::string_view host, std::string_view domain) {
  if (domain.empty() || host.size() < domain.size()) return false;
  const size_t start = host.size() - domain.size();
  return EqualsNoCase(host.substr(start), domain) && (start == 0 || host[start - 1] == '.');
}
