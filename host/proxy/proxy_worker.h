#pragma once
// One worker of the proxy: the thread that serves its clients' connections
// and the thread on which their requests are judged, one at a time.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "host/proxy/asio.h"
#include "host/proxy/proxy_budget.h"
#include "host/proxy/proxy_options.h"
#include "host/proxy/request_judge.h"

namespace vorn_proxy {

struct ProxyWorker {
  ProxyWorker(size_t workerIndex, const ProxyOptions& proxyOptions, RequestJudge& requestJudge,
              ProxyBudget& proxyBudget)
      : index(workerIndex), options(proxyOptions), judge(requestJudge), budget(proxyBudget) {}

  static constexpr size_t kReadBufferBytes = 128 * 1024;

  const size_t index;
  const ProxyOptions& options;
  RequestJudge& judge;
  ProxyBudget& budget;
  // What a connection reads from its client lands here and is taken into
  // its framer before the thread serves another connection: idle
  // connections hold no read buffer of their own.
  std::vector<char> readBuffer = std::vector<char>(kReadBufferBytes);
  asio::io_context io{1};
  // Declared after `io`: destroyed first, so that a judgement still running
  // at shutdown finishes while the connection it belongs to can be released.
  asio::thread_pool judgeThread{1};
  // Where leaves for intercepted tunnels are minted (likewise after `io`).
  asio::thread_pool mintThread{1};
  std::thread ioThread;
  // Judgements handed to the judging thread and not answered yet; read and
  // written on the I/O thread only.
  size_t judgementsAway = 0;
  // Requests from their first byte to their answer, read from other
  // threads: what a drain waits for.
  std::atomic<size_t> requestsInFlight{0};
};

}  // namespace vorn_proxy
