#pragma once
// Request admission: the one gate every front end (forward proxy, ICAP
// service, requests inside intercepted tunnels) passes a client's request
// head through before anything of it is judged or forwarded. It refuses
// heads that servers could read differently from the module, and for the
// others writes the head the front end judges and forwards: the module and
// the server then see the same bytes.
//
// The admitted head is this layer's own serialisation of what it parsed:
//   - the request line with single spaces and the origin-form target;
//   - Host first, naming the server the request goes to (added for an
//     HTTP/1.0 request without one);
//   - every other field in the client's order, as "Name: value", except the
//     hop-by-hop fields (Connection, Proxy-Connection, Keep-Alive,
//     Proxy-Authorization and each field Connection lists) and the fields
//     only the framework may set (kFrameworkOnlyFields);
//   - Content-Length in plain decimal, or "Transfer-Encoding: chunked".
// A chunked body is forwarded re-serialised by canonical_body.h.
//
// No sockets here: a front end hands in the header section it read and
// gets back a refusal (status and reason) or the admitted request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/admission/framing_rules.h"
#include "host/admission/request_target.h"

namespace vorn_admission {

// Request fields the module takes as the framework's own (it lets
// X-EXHDR-REQUEST-HOST override Host when it matches its white list and
// the webmail hosts): a client's copy, in any letter case, is removed.
inline constexpr std::string_view kFrameworkOnlyFields[] = {"X-EXHDR-REQUEST-HOST"};

struct HeaderField {
  std::string_view name;
  std::string_view value;  // optional whitespace trimmed
};

// A header section split into its parts; views into the section.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  unsigned httpMinor = 1;  // HTTP/1.0 or HTTP/1.1
  std::vector<HeaderField> fields;
};

// Splits a header section (request line, field lines, final empty line):
// kStatusOk, or kStatusBadRequest for anything but CRLF-ended lines, a
// request line of token, target and HTTP/1.0 or HTTP/1.1 separated by
// spaces, and well-formed unfolded field lines.
int ParseRequestHead(std::string_view headerSection, RequestHead& head);

enum class BodyFraming { kNone, kContentLength, kChunked };

// How requests are admitted, from framework.ini [proxy] and the front end.
struct AdmissionRules {
  // [proxy] get_bodies = judge: GET, HEAD, OPTIONS and TRACE requests may
  // carry a body, which is judged and forwarded; otherwise such a request
  // is refused (servers that skip those bodies read them as the next
  // request).
  bool judgeBodylessMethodBodies = false;
  // Inside a tunnel to this server: origin-form targets are expected, and
  // every request must name this server.
  std::optional<Authority> tunnel;
  // Which absolute targets are read (https ones by a front end that sees
  // requests out of intercepted TLS).
  TargetSchemes schemes = TargetSchemes::kHttp;
  // The port a Host field without one names: 443 inside an intercepted
  // TLS tunnel, where clients leave out https' default port.
  uint16_t hostDefaultPort = kHttpPort;
  // Redirected connections (the transparent mode) go to the address their
  // client chose, whatever the Host field names (a name for an address is
  // a virtual host): the field is judged as sent, never followed.
  bool hostMayNameAnotherServer = false;
};

struct AdmittedRequest {
  bool connect = false;
  Authority server;  // where the request goes (CONNECT: the tunnel's far end)
  // The header section to judge and forward; empty for CONNECT.
  std::string head;
  // Where the origin-form target lies in `head`.
  size_t targetOffset = 0;
  size_t targetLength = 0;
  BodyFraming body = BodyFraming::kNone;
  uint64_t contentLength = 0;
  bool expectsContinue = false;
  // Whether the client's connection may carry another request after this
  // one, from the client's own Connection fields (removed from `head`).
  bool keepAlive = true;
};

struct Refusal {
  int status = kStatusOk;
  std::string reason;  // plain text for the client's error page

  bool Refused() const { return status != kStatusOk; }
};

Refusal Admit(const RequestHead& head, const AdmissionRules& rules, AdmittedRequest& admitted);

// ParseRequestHead and Admit in one step.
Refusal AdmitHeaderSection(std::string_view headerSection, const AdmissionRules& rules, AdmittedRequest& admitted);

// Fields a request may carry once (Host, Content-Length, Transfer-Encoding,
// Content-Type, Content-Disposition, Mail-Upload-*), in any letter case.
bool IsSingletonField(std::string_view name);
bool IsFrameworkOnlyField(std::string_view name);
// The fixed hop-by-hop fields (those a Connection field lists come on top).
bool IsHopByHopField(std::string_view name);

// Appends "Name: value\r\n" ("Name:\r\n" for an empty value).
void AppendFieldLine(std::string& out, std::string_view name, std::string_view value);

// Whether a Content-Type value is one media type ("type/subtype" and
// parameters): a list, or anything else, is not.
bool IsSingleMediaType(std::string_view value);

}  // namespace vorn_admission
