#pragma once
// One worker of the proxy: the thread that serves its clients' connections
// and the thread on which their requests are judged, one at a time.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/proxy/asio.h"
#include "host/proxy/proxy_budget.h"
#include "host/proxy/proxy_options.h"
#include "host/proxy/request_judge.h"

namespace vorn_proxy {

// Lets other threads post to a worker's io_context until the worker closes
// it, before the io_context goes: a call back that comes later is dropped.
class IoGate {
 public:
  explicit IoGate(asio::io_context& io) : executor_(io.get_executor()) {}

  template <typename Handler>
  void Post(Handler handler) {
    std::lock_guard guard(lock_);
    if (open_) asio::post(executor_, std::move(handler));
  }
  void Close() {
    std::lock_guard guard(lock_);
    open_ = false;
  }

 private:
  std::mutex lock_;
  bool open_ = true;
  asio::io_context::executor_type executor_;
};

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
  // For the judge's call backs from other threads; closed once `io` has stopped.
  const std::shared_ptr<IoGate> ioGate = std::make_shared<IoGate>(io);
  // Declared after `io`: destroyed first, so that a judgement still running
  // at shutdown finishes while the connection it belongs to can be released.
  asio::thread_pool judgeThread{1};
  // Where leaves for intercepted tunnels are minted (likewise after `io`).
  asio::thread_pool mintThread{1};
  std::thread ioThread;
  // Requests from their first byte to their answer, read from other
  // threads: what a drain waits for.
  std::atomic<size_t> requestsInFlight{0};
};

}  // namespace vorn_proxy
