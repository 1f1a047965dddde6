#pragma once
// The request a REQMOD transaction encapsulates, turned into the request
// the module judges: the one the origin server will receive. The ICAP
// client (a TLS-intercepting proxy) sends the HTTP header section with an
// absolute-form target (http:// or, out of TLS, https://) and the body with
// its chunking removed; the origin receives the origin-form target, the
// Host field and the body in the framing its header section announces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_icap {

struct RequestToJudge {
  std::string request;   // the whole request, origin-form target
  std::string host;      // the destination's name or literal address, no brackets
  uint16_t port = 0;     // the URL's, 443 by default for https
  bool connect = false;  // a CONNECT: nothing to judge, the tunnel's requests come one by one
};

// 0 with `judged` filled, or the HTTP status the client gets instead: 400
// for a request whose framing or target the proxy's rules refuse (framing
// rules of host/proxy), 413 when it is larger than `maxRequestBytes`, 431
// for a header section above their limit.
int AdmitEncapsulatedRequest(std::string_view header, std::string_view body, bool hasBody, size_t maxRequestBytes,
                             RequestToJudge& judged);

}  // namespace vorn_icap
