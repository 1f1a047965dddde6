#include "host/tls/host_patterns.h"

#include "host/tls/host_names.h"

#include <algorithm>

namespace vorn_tls {

HostPatterns HostPatterns::Parse(std::string_view text) {
  HostPatterns patterns;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find_first_of(", \t", start), text.size());
    const std::string pattern = NormalisedHostName(text.substr(start, end - start));
    start = end + 1;
    if (pattern.empty()) continue;
    if (pattern.starts_with("*.") && pattern.size() > 2)
      patterns.suffixes_.push_back(pattern.substr(1));
    else
      patterns.exact_.push_back(pattern);
  }
  return patterns;
}

bool HostPatterns::Matches(std::string_view host) const {
  const std::string name = NormalisedHostName(host);
  if (name.empty()) return false;
  if (std::find(exact_.begin(), exact_.end(), name) != exact_.end()) return true;
  return std::any_of(suffixes_.begin(), suffixes_.end(),
                     [&](const std::string& suffix) { return name.size() > suffix.size() && name.ends_with(suffix); });
}

}  // namespace vorn_tls
