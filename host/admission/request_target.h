#pragma once
// Where a request goes: forward-proxy clients name the server in the
// request-target itself, as an absolute URL ("POST http://host:port/path
// HTTP/1.1"), or as an authority for CONNECT ("CONNECT host:port HTTP/1.1");
// inside a tunnel the server is the tunnel's and targets are origin-form.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_admission {

inline constexpr uint16_t kHttpPort = 80;
inline constexpr uint16_t kHttpsPort = 443;

// The schemes of absolute targets a front end reads: a forward proxy
// reaches plain http servers only; a front end that sees requests out of
// intercepted TLS (the ICAP service) reads https targets too.
enum class TargetSchemes { kHttp, kHttpAndHttps };

struct Authority {
  std::string host;  // a name or a literal address, without IPv6 brackets
  uint16_t port = 0;
};

// "host:port", with brackets around an IPv6 literal.
std::string AuthorityText(const Authority& authority);

// "name", "name:port", "[v6]" or "[v6]:port"; a missing or empty port is
// `defaultPort`. False for an empty host, a port that is not a number from 1
// to 65535, or an unclosed bracket.
bool ReadAuthority(std::string_view text, uint16_t defaultPort, Authority& authority);

// An http absolute URL (or https, when `schemes` says so): its authority
// (port 80 by default, 443 for https) and the origin form for the server's
// request line (path and query, "/" for none; the fragment is dropped).
// False for another scheme or a malformed URL.
bool ReadAbsoluteTarget(std::string_view target, Authority& authority, std::string& originForm,
                        TargetSchemes schemes = TargetSchemes::kHttp);

// The port an absolute target's scheme implies: 443 for https, else 80.
uint16_t SchemePort(std::string_view target);

// CONNECT's authority-form target: host and a port, both required.
bool ReadConnectTarget(std::string_view target, Authority& authority);

// Whether a Host field value names `authority` (host compared ignoring
// letter case, a missing port read as `defaultPort`: 80, or 443 for
// requests inside TLS).
bool HostFieldNames(std::string_view hostField, const Authority& authority, uint16_t defaultPort = kHttpPort);

}  // namespace vorn_admission
