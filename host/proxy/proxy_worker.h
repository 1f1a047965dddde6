#pragma once
// One worker of the proxy: the threads that serve its clients' connections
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

// Counts one connection's request in `count` while it is in flight (from
// its first byte to its answer), and no longer once the connection goes.
class InFlightRequest {
 public:
  explicit InFlightRequest(std::atomic<size_t>& count) : count_(count) {}
  InFlightRequest(const InFlightRequest&) = delete;
  InFlightRequest& operator=(const InFlightRequest&) = delete;
  ~InFlightRequest() { Set(false); }

  void Set(bool inFlight) {
    if (inFlight == inFlight_) return;
    inFlight_ = inFlight;
    if (inFlight)
      ++count_;
    else
      --count_;
  }

 private:
  std::atomic<size_t>& count_;
  bool inFlight_ = false;
};

// What the event-loop threads of one worker share: the thread on which
// their clients' requests are judged, one at a time, by the worker's
// module object.
struct JudgingThread {
  asio::thread_pool pool{1};
  // Held by whoever judges (the judging thread, or an event-loop thread
  // judging a small request in place): one judgement at a time.
  std::mutex judging;
  // Judgements handed to the judging thread and not answered yet.
  std::atomic<size_t> away{0};
};

// One event-loop thread of a worker, the thread that serves some of its
// clients' connections; the worker's judging thread is shared with its
// other event-loop threads.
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
              ProxyBudget& proxyBudget, JudgingThread& judging)
      : index(workerIndex),
        options(proxyOptions),
        judge(requestJudge),
        budget(proxyBudget),
        judgeThread(judging.pool),
        judgement(judging) {}

  static constexpr size_t kReadBufferBytes = 128 * 1024;

  const size_t index;  // the worker's, which names its module object to the judge
  const ProxyOptions& options;
  RequestJudge& judge;
  ProxyBudget& budget;
  // What a connection reads from its client lands here and is taken into
  // its framer before the thread serves another connection: idle
  // connections hold no read buffer of their own.
  std::vector<char> readBuffer = std::vector<char>(kReadBufferBytes);
  asio::io_context io{1};
  asio::thread_pool& judgeThread;
  JudgingThread& judgement;
  // For the judge's call backs from other threads; closed once `io` has stopped.
  const std::shared_ptr<IoGate> ioGate = std::make_shared<IoGate>(io);
  // Where leaves for intercepted tunnels are minted. Declared after `io`:
  // destroyed first, so that a minting still running at shutdown finishes
  // while the connection it belongs to can be released.
  asio::thread_pool mintThread{1};
  std::thread ioThread;
  // Requests from their first byte to their answer, read from other
  // threads: what a drain waits for.
  std::atomic<size_t> requestsInFlight{0};
};

}  // namespace vorn_proxy
