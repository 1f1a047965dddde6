#pragma once
// Host names as requests carry them: the host of a Host header value and the
// domain rule by which a setting names a service's hosts.

#include <string>
#include <string_view>

// An authority "host[:port]" (RFC 9110 section 7.2) split into its host and
// its port text, views of it.
struct Authority {
  // An IP literal without its brackets ("[::1]:8080" gives "::1"), else the
  // text before the colon. A value with more than one colon and no brackets
  // is the host whole, as is an unclosed bracket.
  std::string_view host;
  std::string_view port;  // after the host's colon; empty without one
  // The host is not the whole text: a port (possibly empty) or brackets follow or surround it.
  bool splitOff = false;
};
Authority SplitAuthority(std::string_view authority);

// Whether `host` is `domain` itself or a name under it, the suffix starting
// after a dot of `host` ("upload.mail.example.com" is under
// "mail.example.com", "evilmail.example.com" is not); ASCII letter case
// ignored. An empty domain contains no host.
bool HostIsWithinDomain(std::string_view host, std::string_view domain);

// A service's host pattern ("mail.example.com", "127.0.0.1:8025"), split
// once for the requests it is matched against.
class HostPattern {
 public:
  HostPattern() = default;
  explicit HostPattern(std::string_view pattern);
  // Whether the request's host is the pattern's host or a name under it, on
  // the pattern's port when it names one; an empty pattern matches nothing.
  bool Matches(const Authority& requestHost) const;

 private:
  std::string host_;
  std::string port_;
  bool namesPort_ = false;
};
