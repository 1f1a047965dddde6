#pragma once
// The request a REQMOD transaction encapsulates, turned into the request
// the module judges: the one the origin server will receive. The ICAP
// client (a TLS-intercepting proxy) sends the HTTP header section with an
// absolute-form target (http:// or, out of TLS, https://) and the body with
// its chunking removed. The header section passes the front ends' one
// admission layer (host/admission: origin-form target with the Host kept,
// framework-only and hop-by-hop fields removed, singleton fields and
// framing checked); the body follows in the framing the admitted head
// announces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/admission/admission.h"

namespace vorn_icap {

struct RequestToJudge {
  std::string request;               // the admitted head and the body
  vorn_admission::Authority server;  // the URL's server, port 443 by default for https
  bool connect = false;              // a CONNECT: nothing to judge, the tunnel's requests come one by one
};

// `rules` are the front end's admission rules; https targets are read
// whatever they say. A refusal carries the HTTP status the client gets
// instead (400, 413 above `maxRequestBytes`, 431 above `maxHeaderBytes`).
vorn_admission::Refusal AdmitEncapsulatedRequest(std::string_view header, std::string_view body, bool hasBody,
                                                 vorn_admission::AdmissionRules rules, size_t maxRequestBytes,
                                                 size_t maxHeaderBytes, RequestToJudge& judged);

}  // namespace vorn_icap
