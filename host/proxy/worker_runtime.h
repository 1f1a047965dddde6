#pragma once
// What every front end of the host that serves connections shares: the
// listening socket, the accepting thread and the workers, each an event
// loop thread with a judging thread of its own. A front end says how an
// accepted connection is served and which worker's thread serves it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/proxy/asio.h"
#include "host/proxy/proxy_options.h"
#include "host/proxy/proxy_worker.h"
#include "host/proxy/request_judge.h"

namespace vorn_proxy {

// Which worker's thread serves an accepted connection.
enum class ConnectionPlacement {
  // The peer's address picks it: the proxy judges a connection's requests
  // on the worker that serves it, and one client must meet one analyser.
  kByPeer,
  // In turn: a front end whose connections carry many clients' requests
  // (an ICAP client's) picks the judging worker per request, and spreads
  // the connections' reading and writing over all threads.
  kInTurn,
};

class WorkerRuntime {
 public:
  // Called on the worker's thread with each accepted connection and the
  // peer's address as text.
  using ServeConnection = std::function<void(tcp::socket, ProxyWorker&, std::string peerKey)>;

  // `options` and `judge` must outlive the runtime.
  WorkerRuntime(const ProxyOptions& options, RequestJudge& judge, ServeConnection serve,
                ConnectionPlacement placement = ConnectionPlacement::kByPeer);
  WorkerRuntime(const WorkerRuntime&) = delete;
  WorkerRuntime& operator=(const WorkerRuntime&) = delete;
  ~WorkerRuntime();

  // Binds the listening socket and starts the threads; false with `failure`
  // set when the address cannot be listened on.
  bool Start(std::string& failure);
  uint16_t Port() const;
  // Stops accepting, drops every connection and joins the threads; waits
  // for a judgement in progress. Safe to call more than once.
  void Stop();

  // Every key (a client's address) always gets the same worker, so that
  // the analyser of that worker sees all of the client's requests (webmail
  // uploads span several).
  ProxyWorker& WorkerFor(const std::string& key) const;
  size_t WorkerCount() const { return workers_.size(); }

 private:
  bool Listen(std::string& failure);
  asio::awaitable<void> Accept();
  void HandOver(tcp::socket accepted);

  const ProxyOptions& options_;
  const ServeConnection serve_;
  const ConnectionPlacement placement_;
  size_t nextWorker_ = 0;  // kInTurn; used on the accepting thread only
  asio::io_context acceptIo_{1};
  tcp::acceptor acceptor_;
  std::thread acceptThread_;
  std::vector<std::unique_ptr<ProxyWorker>> workers_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vorn_proxy
