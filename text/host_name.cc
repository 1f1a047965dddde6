#include "text/host_name.h"

#include "text/text_utils.h"

namespace {

std::string_view HostPart(std::string_view authority) {
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos) return authority;
  return authority.substr(0, colon);
}

}  // namespace

Authority SplitAuthority(std::string_view authority) {
  Authority split{HostPart(authority), {}, false};
  if (split.host.size() == authority.size()) return split;
  split.splitOff = true;
  const size_t hostEnd = authority.starts_with('[') ? split.host.size() + 2 : split.host.size();
  if (hostEnd < authority.size() && authority[hostEnd] == ':') split.port = authority.substr(hostEnd + 1);
  return split;
}

bool HostIsWithinDomain(std::string_view host, std::string_view domain) {
  if (domain.empty() || host.size() < domain.size()) return false;
  const size_t start = host.size() - domain.size();
  return EqualsNoCase(host.substr(start), domain) && (start == 0 || host[start - 1] == '.');
}

HostPattern::HostPattern(std::string_view pattern) {
  const Authority split = SplitAuthority(pattern);
  host_ = split.host;
  port_ = split.port;
  namesPort_ = split.splitOff;
}

bool HostPattern::Matches(const Authority& requestHost) const {
  return HostIsWithinDomain(requestHost.host, host_) && (!namesPort_ || requestHost.port == port_);
}
