#pragma once
// One worker of the proxy: the thread that serves its clients' connections
// and the thread on which their requests are judged, one at a time.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "host/proxy/asio.h"
#include "host/proxy/proxy_options.h"
#include "host/proxy/request_judge.h"

namespace vorn_proxy {

struct ProxyWorker {
  ProxyWorker(size_t workerIndex, const ProxyOptions& proxyOptions, RequestJudge& requestJudge)
      : index(workerIndex), options(proxyOptions), judge(requestJudge) {}

  const size_t index;
  const ProxyOptions& options;
  RequestJudge& judge;
  asio::io_context io{1};
  // Declared after `io`: destroyed first, so that a judgement still running
  // at shutdown finishes while the connection it belongs to can be released.
  asio::thread_pool judgeThread{1};
  std::thread ioThread;
  // Read from other threads: what a drain waits for, what the metrics show.
  std::atomic<size_t> openConnections{0};
  std::atomic<size_t> requestsInFlight{0};  // from their first byte to their answer
};

}  // namespace vorn_proxy
