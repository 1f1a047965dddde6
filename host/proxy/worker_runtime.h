#pragma once
// What every front end of the host that serves connections shares: the
// listening socket (loopback unless client ranges are allowed), the
// accepting thread with the connection budget, and the workers, each an
// event loop thread with a judging thread of its own. A front end says how
// an accepted connection is served, which worker's thread serves it, and
// how a connection refused at the door is answered in its protocol.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/proxy/asio.h"
#include "host/proxy/proxy_budget.h"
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

struct FrontEnd {
  // Called on the worker's thread with each accepted connection, the
  // peer's address as text and the connection's place in the budget.
  std::function<void(tcp::socket, ProxyWorker&, std::string peerKey, std::unique_ptr<ConnectionSlot>)> serve;
  // The bytes that answer a connection refused before it is served: 403
  // for a peer outside the allowed ranges, 503 when no connection is left.
  std::function<std::string(int status)> refusal;
  ConnectionPlacement placement = ConnectionPlacement::kByPeer;
};

// Whether `options` name a listening address that may be used: an IP
// address, and a loopback one unless client ranges are allowed; false with
// `failure` saying why. Commands check it with their options, as a usage
// error, before anything starts.
bool ListenAddressAllowed(const ProxyOptions& options, std::string& failure);

class WorkerRuntime {
 public:
  // `options` and `judge` must outlive the runtime.
  WorkerRuntime(const ProxyOptions& options, RequestJudge& judge, FrontEnd frontEnd);
  WorkerRuntime(const WorkerRuntime&) = delete;
  WorkerRuntime& operator=(const WorkerRuntime&) = delete;
  ~WorkerRuntime();

  // Binds the listening socket and starts the threads; false with `failure`
  // set when the address cannot be listened on, or is not a loopback
  // address while no client ranges are allowed.
  bool Start(std::string& failure);
  uint16_t Port() const;
  // Stops accepting and waits until no request is in flight (being read,
  // judged, forwarded or answered) or `deadline` passed; true when none is
  // left. Idle connections stay until Stop.
  bool Drain(std::chrono::milliseconds deadline);
  // Stops accepting, drops every connection and joins the threads; waits
  // for a judgement in progress. Safe to call more than once.
  void Stop();
  // Connections open now.
  size_t OpenConnections() const { return budget_.Connections(); }
  // When a large request was freed since the last call and none is held
  // now, gives the heap's free pages back to the system: the allocator keeps
  // what a burst of large requests left free in its arenas. Off the
  // workers' threads.
  void GiveBackMemory();

  // Every key (a client's address) always gets the same worker, so that
  // the analyser of that worker sees all of the client's requests (webmail
  // uploads span several): the worker's first event-loop thread.
  ProxyWorker& WorkerFor(const std::string& key) const;

 private:
  bool Listen(std::string& failure);
  bool ListenOn(const std::string& listenAddress, uint16_t port, std::string& failure);
  size_t ThreadsPerWorker() const { return std::max<size_t>(options_.connectionThreads, 1); }
  // The event-loop thread that serves a connection from `peerKey`.
  ProxyWorker& PlaceConnection(const std::string& peerKey);
  asio::awaitable<void> Accept(tcp::acceptor& acceptor);
  void CloseAcceptors();
  void HandOver(tcp::socket accepted);
  bool Allows(const asio::ip::address& client) const;
  void RefuseAtTheDoor(tcp::socket& socket, const tcp::endpoint& peer, int status) const;

  const ProxyOptions& options_;
  RequestJudge& judge_;
  const FrontEnd frontEnd_;
  ProxyBudget budget_;
  asio::io_context acceptIo_{1};
  // The listen address's first, then the others' at its port.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::thread acceptThread_;
  // One per worker; declared before the event loops, which refer to them.
  std::vector<std::unique_ptr<JudgingThread>> judging_;
  // The event-loop threads, connectionThreads of each worker in a row.
  std::vector<std::unique_ptr<ProxyWorker>> workers_;
  size_t nextWorker_ = 0;  // kInTurn; used on the accepting thread only
  // Each worker's event-loop thread for its next connection (kByPeer);
  // used on the accepting thread only.
  std::vector<size_t> nextThread_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vorn_proxy
