#include "host/tls/host_names.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vorn_tls {
namespace {

constexpr size_t kMaxDnsName = 253;
constexpr size_t kMaxLabel = 63;

bool IsLabelCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool IsDnsName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDnsName) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), IsLabelCharacter))
      return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string NormalisedHostName(std::string_view name) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
  return lowered;
}

std::string MintableName(std::string_view name) {
  std::string normalised = NormalisedHostName(name);
  if (IsIpLiteral(normalised) || IsDnsName(normalised)) return normalised;
  return "";
}

}  // namespace vorn_tls
