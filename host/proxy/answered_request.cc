#include "host/proxy/answered_request.h"

namespace vorn_proxy {

std::string_view OutcomeLabel(AnswerOutcome outcome) {
  switch (outcome) {
    case AnswerOutcome::kForwarded:
      return "forwarded";
    case AnswerOutcome::kForbidden:
      return "forbidden";
    case AnswerOutcome::kBadRequest:
      return "bad_request";
    case AnswerOutcome::kTooLarge:
      return "too_large";
    case AnswerOutcome::kTimeout:
      return "timeout";
    case AnswerOutcome::kOverloaded:
      return "overloaded";
    case AnswerOutcome::kClientNotAllowed:
      return "client_not_allowed";
    case AnswerOutcome::kUpstreamFailed:
      return "upstream_failed";
    case AnswerOutcome::kUpstreamTimeout:
      return "upstream_timeout";
    case AnswerOutcome::kTunnelRelayed:
      return "tunnel_relayed";
    case AnswerOutcome::kTunnelInspected:
      return "tunnel_inspected";
    case AnswerOutcome::kTunnelClosed:
      return "tunnel_closed";
    case AnswerOutcome::kTlsRefused:
      return "tls_refused";
    case AnswerOutcome::kServiceOptions:
      return "service_options";
    case AnswerOutcome::kClientLeft:
      return "client_left";
  }
  return "forwarded";
}

AnswerOutcome OutcomeOfLocalStatus(int status) {
  switch (status) {
    case 403:
      return AnswerOutcome::kClientNotAllowed;
    case 408:
      return AnswerOutcome::kTimeout;
    case 413:
    case 431:
      return AnswerOutcome::kTooLarge;
    case 502:
      return AnswerOutcome::kUpstreamFailed;
    case 503:
      return AnswerOutcome::kOverloaded;
    case 504:
      return AnswerOutcome::kUpstreamTimeout;
    default:
      return AnswerOutcome::kBadRequest;
  }
}

bool AnsweredLocally(AnswerOutcome outcome) {
  return outcome != AnswerOutcome::kForwarded && outcome != AnswerOutcome::kForbidden &&
         outcome != AnswerOutcome::kTunnelInspected && outcome != AnswerOutcome::kServiceOptions &&
         outcome != AnswerOutcome::kClientLeft;
}

void AnsweredRequest::Begin(std::string clientKey) {
  *this = AnsweredRequest{};
  time = std::chrono::system_clock::now();
  began = std::chrono::steady_clock::now();
  client = std::move(clientKey);
  begun = true;
}

bool AnsweredRequest::Finish(std::string leftReason) {
  if (!begun) return false;
  begun = false;
  if (status == 0 && reason.empty()) Answered(0, AnswerOutcome::kClientLeft, std::move(leftReason));
  return true;
}

void AnsweredRequest::Answered(int answerStatus, AnswerOutcome how, std::string why) {
  status = answerStatus;
  outcome = how;
  reason = std::move(why);
}

}  // namespace vorn_proxy
