#include "host/admission/admission.h"

#include <algorithm>
#include <charconv>

namespace vorn_admission {
namespace {

constexpr std::string_view kHopByHopFields[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization"};
// Fields that frame the request or name its server: the admitted head
// always writes them itself.
constexpr std::string_view kFramingFields[] = {"Content-Length", "Transfer-Encoding", "Host"};
// Fields a request may carry once: the module reads the first copy, a
// server may read the last.
constexpr std::string_view kSingletonFields[] = {"Content-Length", "Transfer-Encoding", "Host", "Content-Type",
                                                 "Content-Disposition"};
constexpr std::string_view kSingletonPrefix = "Mail-Upload-";
// Methods whose bodies the module does not judge and servers may skip.
constexpr std::string_view kBodylessMethods[] = {"GET", "HEAD", "OPTIONS", "TRACE"};

template <size_t N>
bool IsOneOf(std::string_view name, const std::string_view (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names),
                     [name](std::string_view known) { return EqualsIgnoringCase(name, known); });
}

bool IsBodylessMethod(std::string_view method) {
  return std::find(std::begin(kBodylessMethods), std::end(kBodylessMethods), method) != std::end(kBodylessMethods);
}

// Calls `visit` with each non-empty element of a comma-separated list.
template <class Visit>
void ForEachListElement(std::string_view value, Visit visit) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view element = TrimOptionalWhitespace(value.substr(0, comma));
    if (!element.empty()) visit(element);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
}

// Digits only: from_chars takes no sign, space or list, and fails on
// overflow.
bool ParseContentLength(std::string_view value, uint64_t& length) {
  const char* last = value.data() + value.size();
  const auto [end, failure] = std::from_chars(value.data(), last, length);
  return failure == std::errc() && end == last && !value.empty();
}

bool IsTargetText(std::string_view target) {
  return !target.empty() && std::none_of(target.begin(), target.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f;
  });
}

// "METHOD SP target SP HTTP/1.x"; runs of spaces are read as one.
bool ParseRequestLine(std::string_view line, RequestHead& head) {
  const auto nextWord = [&line] {
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space);
    while (line.starts_with(' ')) line.remove_prefix(1);
    return word;
  };
  head.method = nextWord();
  head.target = nextWord();
  const std::string_view version = nextWord();
  if (!line.empty() || !IsToken(head.method) || !IsTargetText(head.target)) return false;
  if (version == "HTTP/1.1") {
    head.httpMinor = 1;
  } else if (version == "HTTP/1.0") {
    head.httpMinor = 0;
  } else {
    return false;
  }
  return true;
}

// quoted-string at the start of `text`: its length, 0 when there is none.
size_t QuotedStringLength(std::string_view text) {
  if (!text.starts_with('"')) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

// token at the start of `text`: its length.
size_t TokenLength(std::string_view text) {
  size_t length = 0;
  while (length < text.size() && IsToken(text.substr(length, 1))) ++length;
  return length;
}

std::string_view SkipOptionalWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// What the field lines say, gathered in one pass.
struct FieldScan {
  const HeaderField* host = nullptr;
  const HeaderField* contentLength = nullptr;
  const HeaderField* transferEncoding = nullptr;
  const HeaderField* contentType = nullptr;
  std::vector<const HeaderField*> singletons;
  std::vector<std::string_view> connectionListed;
  bool closeAsked = false;
  bool keepAliveAsked = false;
  bool expectsContinue = false;
  std::string_view repeated;  // a singleton field's name seen twice

  void Count(const HeaderField& field);
  bool Lists(std::string_view name) const {
    return std::any_of(connectionListed.begin(), connectionListed.end(),
                       [name](std::string_view listed) { return EqualsIgnoringCase(listed, name); });
  }
};

void FieldScan::Count(const HeaderField& field) {
  if (IsSingletonField(field.name)) {
    for (const HeaderField* seen : singletons)
      if (EqualsIgnoringCase(seen->name, field.name)) repeated = field.name;
    singletons.push_back(&field);
  }
  if (EqualsIgnoringCase(field.name, "Host")) host = &field;
  if (EqualsIgnoringCase(field.name, "Content-Length")) contentLength = &field;
  if (EqualsIgnoringCase(field.name, "Transfer-Encoding")) transferEncoding = &field;
  if (EqualsIgnoringCase(field.name, "Content-Type")) contentType = &field;
  if (EqualsIgnoringCase(field.name, "Expect")) expectsContinue = EqualsIgnoringCase(field.value, "100-continue");
  if (EqualsIgnoringCase(field.name, "Connection") || EqualsIgnoringCase(field.name, "Proxy-Connection")) {
    ForEachListElement(field.value, [this](std::string_view option) {
      closeAsked = closeAsked || EqualsIgnoringCase(option, "close");
      keepAliveAsked = keepAliveAsked || EqualsIgnoringCase(option, "keep-alive");
      connectionListed.push_back(option);
    });
  }
}

Refusal Refuse(int status, std::string reason) { return Refusal{status, std::move(reason) + " It was not forwarded."}; }

Refusal CheckFields(const RequestHead& head, const FieldScan& scan, AdmittedRequest& admitted) {
  if (!scan.repeated.empty())
    return Refuse(kStatusBadRequest, "The request carries more than one " + std::string(scan.repeated) +
                                         " field, which servers may read differently.");
  if (scan.contentType && !IsSingleMediaType(scan.contentType->value))
    return Refuse(kStatusBadRequest, "The request's Content-Type is not one media type.");
  for (const std::string_view framing : kFramingFields)
    if (scan.Lists(framing))
      return Refuse(kStatusBadRequest, "The request's Connection field lists " + std::string(framing) + ".");
  if (scan.contentLength && scan.transferEncoding)
    return Refuse(kStatusBadRequest, "The request carries both Content-Length and Transfer-Encoding.");
  if (scan.transferEncoding) {
    if (!EqualsIgnoringCase(scan.transferEncoding->value, "chunked"))
      return Refuse(kStatusBadRequest, "The request's transfer coding is not chunked alone.");
    // An HTTP/1.0 server may ignore Transfer-Encoding and read the body as
    // the rest of the connection.
    if (head.httpMinor == 0) return Refuse(kStatusBadRequest, "The HTTP/1.0 request is chunked.");
    admitted.body = BodyFraming::kChunked;
  }
  if (scan.contentLength) {
    if (!ParseContentLength(scan.contentLength->value, admitted.contentLength))
      return Refuse(kStatusBadRequest, "The request's Content-Length is not a plain number.");
    admitted.body = BodyFraming::kContentLength;
  }
  admitted.expectsContinue = scan.expectsContinue;
  admitted.keepAlive = head.httpMinor == 1 ? !scan.closeAsked : scan.keepAliveAsked && !scan.closeAsked;
  return {};
}

// The server and the origin-form target; CONNECT names only a server.
Refusal ReadServer(const RequestHead& head, const AdmissionRules& rules, AdmittedRequest& admitted,
                   std::string& originForm) {
  constexpr std::string_view kUnreadableTarget = "The request's target names no http server this proxy can reach.";
  if (head.method == "CONNECT") {
    admitted.connect = true;
    if (rules.tunnel || !ReadConnectTarget(head.target, admitted.server))
      return Refuse(kStatusBadRequest, std::string(kUnreadableTarget));
    return {};
  }
  if (rules.tunnel && head.target.starts_with('/')) {
    admitted.server = *rules.tunnel;
    originForm = std::string(head.target);
    return {};
  }
  if (!ReadAbsoluteTarget(head.target, admitted.server, originForm, rules.schemes))
    return Refuse(kStatusBadRequest, std::string(kUnreadableTarget));
  if (rules.tunnel &&
      !(EqualsIgnoringCase(rules.tunnel->host, admitted.server.host) && rules.tunnel->port == admitted.server.port))
    return Refuse(kStatusBadRequest, "The request names another server than its tunnel's.");
  return {};
}

// The module matches its white list on the Host field while the proxy
// connects to the target's server, so the two must agree.
Refusal CheckHost(const RequestHead& head, const FieldScan& scan, const Authority& server, uint16_t defaultPort) {
  if (scan.host ? !HostFieldNames(scan.host->value, server, defaultPort) : head.httpMinor == 1)
    return Refuse(kStatusBadRequest, "The request's Host field does not name the server of its target.");
  return {};
}

std::string HostValue(const RequestHead& head, const FieldScan& scan, const Authority& server) {
  if (scan.host) return std::string(scan.host->value);
  if (server.port != SchemePort(head.target)) return AuthorityText(server);
  return server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
}

bool IsRemoved(std::string_view name, const FieldScan& scan) {
  return IsHopByHopField(name) || IsFrameworkOnlyField(name) || scan.Lists(name);
}

void WriteHead(const RequestHead& head, const FieldScan& scan, std::string_view originForm, AdmittedRequest& admitted) {
  std::string& out = admitted.head;
  out.append(head.method).append(" ");
  admitted.targetOffset = out.size();
  admitted.targetLength = originForm.size();
  out.append(originForm).append(head.httpMinor == 1 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  AppendFieldLine(out, "Host", HostValue(head, scan, admitted.server));
  for (const HeaderField& field : head.fields) {
    if (&field == scan.contentLength) {
      AppendFieldLine(out, "Content-Length", std::to_string(admitted.contentLength));
    } else if (&field == scan.transferEncoding) {
      AppendFieldLine(out, "Transfer-Encoding", "chunked");
    } else if (&field != scan.host && !IsRemoved(field.name, scan)) {
      AppendFieldLine(out, field.name, field.value);
    }
  }
  out.append("\r\n");
}

}  // namespace

void AppendFieldLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(":");
  if (!value.empty()) out.append(" ").append(value);
  out.append("\r\n");
}

bool IsSingletonField(std::string_view name) {
  return IsOneOf(name, kSingletonFields) || StartsWithIgnoringCase(name, kSingletonPrefix);
}

bool IsFrameworkOnlyField(std::string_view name) { return IsOneOf(name, kFrameworkOnlyFields); }

bool IsHopByHopField(std::string_view name) { return IsOneOf(name, kHopByHopFields); }

int ParseRequestHead(std::string_view headerSection, RequestHead& head) {
  head = RequestHead();
  CrlfLines lines(headerSection);
  std::string_view line;
  if (!lines.Next(line) || !ParseRequestLine(line, head)) return kStatusBadRequest;
  bool ended = false;
  while (!ended && lines.Next(line)) {
    ended = line.empty();
    HeaderField field;
    if (!ended && !ParseFieldLine(line, field.name, field.value)) return kStatusBadRequest;
    if (!ended) head.fields.push_back(field);
  }
  if (!ended || lines.Next(line) || lines.Failed()) return kStatusBadRequest;
  return kStatusOk;
}

bool IsSingleMediaType(std::string_view value) {
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos || !IsToken(value.substr(0, slash))) return false;
  std::string_view rest = value.substr(slash + 1);
  const size_t subtype = TokenLength(rest);
  if (subtype == 0) return false;
  rest = SkipOptionalWhitespace(rest.substr(subtype));
  while (!rest.empty()) {
    if (!rest.starts_with(';')) return false;
    rest = SkipOptionalWhitespace(rest.substr(1));
    if (rest.empty() || rest.starts_with(';')) continue;
    const size_t name = TokenLength(rest);
    if (name == 0 || rest.substr(name, 1) != "=") return false;
    rest = rest.substr(name + 1);
    const size_t parameterValue = rest.starts_with('"') ? QuotedStringLength(rest) : TokenLength(rest);
    if (parameterValue == 0) return false;
    rest = SkipOptionalWhitespace(rest.substr(parameterValue));
  }
  return true;
}

Refusal Admit(const RequestHead& head, const AdmissionRules& rules, AdmittedRequest& admitted) {
  admitted = AdmittedRequest();
  FieldScan scan;
  for (const HeaderField& field : head.fields) scan.Count(field);
  if (Refusal refusal = CheckFields(head, scan, admitted); refusal.Refused()) return refusal;
  std::string originForm;
  if (Refusal refusal = ReadServer(head, rules, admitted, originForm); refusal.Refused()) return refusal;
  if (admitted.connect) return {};
  // An absolute target's scheme names the port a Host field leaves out; an
  // origin-form one inside a tunnel, the tunnel's kind.
  const uint16_t hostDefaultPort = head.target.starts_with('/') ? rules.hostDefaultPort : SchemePort(head.target);
  if (!rules.hostMayNameAnotherServer)
    if (Refusal refusal = CheckHost(head, scan, admitted.server, hostDefaultPort); refusal.Refused()) return refusal;
  const bool carriesBody = admitted.body == BodyFraming::kChunked || admitted.contentLength > 0;
  if (carriesBody && IsBodylessMethod(head.method) && !rules.judgeBodylessMethodBodies)
    return Refuse(kStatusBadRequest, "The " + std::string(head.method) + " request carries a body.");
  WriteHead(head, scan, originForm, admitted);
  return {};
}

Refusal AdmitHeaderSection(std::string_view headerSection, const AdmissionRules& rules, AdmittedRequest& admitted) {
  RequestHead head;
  if (ParseRequestHead(headerSection, head) != kStatusOk)
    return Refuse(kStatusBadRequest, "The request's header section is malformed.");
  return Admit(head, rules, admitted);
}

}  // namespace vorn_admission
