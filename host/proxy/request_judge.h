#pragma once
// What the proxy asks before it lets a request go upstream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/host_interfaces.h"
#include "host/proxy/answered_request.h"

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
  // How a request ended, once it has (the judged ones too): every request
  // a front end took comes here once, from any thread; a judge that keeps
  // no log ignores it.
  virtual void Account(const AnsweredRequest& /*answered*/) {}

 protected:
  ~RequestJudge() = default;
};

}  // namespace vorn_proxy
