#pragma once
// What the proxy asks before it lets a request go upstream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/host_interfaces.h"
#include "host/proxy/answered_request.h"

namespace vorn_proxy {

struct JudgeResult {
  int32_t verdict = kVerdictNotInspected;
  // Shown to the client on the 403 page of a forbidden request (plain text).
  std::string notification;
  // The audit record of the judgement that the answer waits for (WhenRecorded); 0: none.
  uint64_t auditRecord = 0;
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
  // Calls `then`, on any thread, once the judgement's audit record is
  // stored or its wait ran out; the proxy answers and forwards only then.
  virtual void WhenRecorded(uint64_t /*auditRecord*/, std::function<void()> then) { then(); }
  // The longest the answer waits for WhenRecorded, should it never call back.
  virtual std::chrono::milliseconds RecordWait() const { return std::chrono::milliseconds(0); }

 protected:
  ~RequestJudge() = default;
};

}  // namespace vorn_proxy
