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

bool HostIsWithinDomain(std::string_view host, std::string_view domain) {
  if (domain.empty() || host.size() < domain.size()) return false;
  const size_t start = host.size() - domain.size();
  return EqualsNoCase(host.substr(start), domain) && (start == 0 || host[start - 1] == '.');
}
