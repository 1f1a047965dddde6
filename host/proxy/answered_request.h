#pragma once
// How each request a front end took ended: forwarded, forbidden by the
// judge, or answered by the front end itself (refused, timed out, failed
// upstream, a tunnel relayed unread or closed). Every front end hands one
// AnsweredRequest per request to its judge's Account, at the one place
// where the request ends, so that each answer is counted and logged.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_proxy {

// The fixed set of outcomes; the metrics page and the logs name them by
// OutcomeLabel.
enum class AnswerOutcome {
  kForwarded,         // went on to its server (or, over ICAP, back to the gateway unchanged)
  kForbidden,         // the judge forbade it: the policy page
  kBadRequest,        // refused for its framing or form (400, ICAP 400/405/505)
  kTooLarge,          // beyond a size limit (413, 431)
  kTimeout,           // not complete in time (408)
  kOverloaded,        // no room for it: connections or held bytes (503)
  kClientNotAllowed,  // the client's address is outside the allowed ranges (403)
  kUpstreamFailed,    // its server could not be resolved, reached or used (502)
  kUpstreamTimeout,   // its server did not answer in time (504)
  kTunnelRelayed,     // a CONNECT tunnel relayed without looking inside
  kTunnelInspected,   // a CONNECT tunnel whose requests were judged one by one
  kTunnelClosed,      // a CONNECT tunnel closed: it carried nothing the proxy relays
  kTlsRefused,        // an intercepted tunnel whose TLS hello or handshake failed
  kServiceOptions,    // an ICAP OPTIONS request, answered by the service
  kClientLeft,        // the client left (or its connection broke) before its answer was complete
};

std::string_view OutcomeLabel(AnswerOutcome outcome);
// The outcome of a status the front end answered itself.
AnswerOutcome OutcomeOfLocalStatus(int status);
// Whether the front end answered it itself rather than its server or the
// judge: what the decision log gets a line of its own for.
bool AnsweredLocally(AnswerOutcome outcome);

struct AnsweredRequest {
  std::chrono::system_clock::time_point time;  // when its first byte came
  std::chrono::steady_clock::time_point began;
  std::string client;
  std::string method;  // empty when nothing of the request could be read
  std::string target;
  std::string host;
  std::string destination;  // ADDRESS:PORT, or the name asked for when it was not resolved
  int status = 0;           // the status the client got (0: none, the connection closed)
  AnswerOutcome outcome = AnswerOutcome::kForwarded;
  std::string reason;  // why the front end answered itself, in plain words
  uint64_t requestBytes = 0;
  uint64_t responseBytes = 0;
  bool begun = false;  // from Begin to Finish

  // Marks the start; what came before is forgotten.
  void Begin(std::string clientKey);
  // Ends what began: true when it had, with a request that got no answer
  // marked as left by its client for `leftReason`.
  bool Finish(std::string leftReason);
  // The answer, its outcome and why.
  void Answered(int answerStatus, AnswerOutcome how, std::string why);
  // Since Begin.
  std::chrono::nanoseconds Duration() const { return std::chrono::steady_clock::now() - began; }
};

}  // namespace vorn_proxy
