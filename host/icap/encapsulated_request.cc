#include "host/icap/encapsulated_request.h"

#include "host/admission/canonical_body.h"

namespace vorn_icap {
namespace {

using vorn_admission::BodyFraming;
using vorn_admission::Refusal;

Refusal Refuse(int status, std::string reason) { return {status, std::move(reason)}; }

// The body in the framing the admitted head announces. One whose length
// the head leaves open (the ICAP client received it chunked and dropped
// that coding) is judged with its length announced.
Refusal AppendBody(const vorn_admission::AdmittedRequest& admitted, std::string_view body, bool hasBody,
                   std::string& request) {
  switch (admitted.body) {
    case BodyFraming::kChunked:
      vorn_admission::AppendChunk(request, body);
      vorn_admission::AppendLastChunk(request, {});
      return {};
    case BodyFraming::kContentLength:
      if (body.size() != admitted.contentLength)
        return Refuse(vorn_admission::kStatusBadRequest, "The request's body is not as long as it announces.");
      request.append(body);
      return {};
    case BodyFraming::kNone:
      if (!hasBody || body.empty()) return {};
      request.resize(request.size() - 2);  // before the empty line ending the head
      vorn_admission::AppendFieldLine(request, "Content-Length", std::to_string(body.size()));
      request.append("\r\n").append(body);
      return {};
  }
  return {};
}

}  // namespace

Refusal AdmitEncapsulatedRequest(std::string_view header, std::string_view body, bool hasBody,
                                 vorn_admission::AdmissionRules rules, size_t maxRequestBytes, size_t maxHeaderBytes,
                                 RequestToJudge& judged) {
  judged = RequestToJudge();
  if (header.size() > maxHeaderBytes)
    return Refuse(vorn_admission::kStatusHeaderTooLarge, "The request's header section is too large.");
  rules.schemes = vorn_admission::TargetSchemes::kHttpAndHttps;
  vorn_admission::AdmittedRequest admitted;
  if (Refusal refusal = vorn_admission::AdmitHeaderSection(header, rules, admitted); refusal.Refused()) return refusal;
  judged.server = admitted.server;
  judged.connect = admitted.connect;
  if (judged.connect) return {};
  if (admitted.head.size() + body.size() > maxRequestBytes) return Refuse(vorn_admission::kStatusPayloadTooLarge, "");
  judged.request = std::move(admitted.head);
  judged.request.reserve(judged.request.size() + body.size() + 64);
  return AppendBody(admitted, body, hasBody, judged.request);
}

}  // namespace vorn_icap
