#pragma once
// What the proxy asks before it lets a request go upstream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/host_interfaces.h"

namespace vorn_proxy {

struct JudgeResult {
  int32_t verdict = kVerdictNotInspected;
  // Shown to the client on the 403 page of a forbidden request (plain text).
  std::string notification;
};

class RequestJudge {
 public:
  // Judges one complete request exactly as the client sent it. `worker` is
  // the index of the worker that serves the client: every request of one
  // client comes with the same index, and calls with the same index never
  // overlap, so an implementation can keep one analyser per index.
  virtual JudgeResult Judge(size_t worker, const std::string& clientKey, const std::string& upstreamAddress,
                            uint16_t upstreamPort, std::string_view rawRequest) = 0;
  // A CONNECT tunnel whose contents are relayed without judging (TLS to a
  // TLS port, with no interception or to a name on interception's
  // pass-through list), for the decision log; a judge that keeps none
  // ignores it.
  virtual void NoteUninspectedTunnel(const std::string& /*clientKey*/, const std::string& /*upstreamAddress*/,
                                     uint16_t /*upstreamPort*/) {}
  // A redirected connection that was relayed without judging or closed
  // unserved, with what happened (transparent mode), for the decision log.
  virtual void NoteRedirectedConnection(const std::string& /*clientKey*/, const std::string& /*originalAddress*/,
                                        uint16_t /*originalPort*/, std::string_view /*what*/) {}

 protected:
  ~RequestJudge() = default;
};

}  // namespace vorn_proxy
