#pragma once
// An HTTP/1.1 forward proxy that shows every complete request to a judge
// before it goes upstream: forbidden requests are answered 403 here, the
// others are forwarded and their responses relayed. CONNECT tunnels are
// relayed without judging (their contents are encrypted), unless TLS
// interception is on: then the proxy completes the client's handshake
// itself and the requests inside are judged like any other.

#include <chrono>
#include <cstdint>
#include <string>

#include "host/proxy/proxy_options.h"
#include "host/proxy/request_judge.h"
#include "host/proxy/worker_runtime.h"

namespace vorn_proxy {

class ForwardProxy {
 public:
  // `judge` must outlive the proxy; it is not called when options.inspect
  // is false. The options' TLS tunnel handler, if any, must outlive it too.
  ForwardProxy(const ProxyOptions& options, RequestJudge& judge);
  // Serves the accepted connections as `frontEnd` says (the transparent
  // mode's redirected ones) instead of as a forward proxy's clients.
  ForwardProxy(const ProxyOptions& options, RequestJudge& judge, FrontEnd frontEnd);
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;
  ~ForwardProxy();

  // Binds the listening socket and starts the workers. False with `failure`
  // set when the address cannot be listened on.
  bool Start(std::string& failure);
  // The port listened on, once started.
  uint16_t Port() const;
  // Stops accepting and waits until no request is in flight (being read,
  // judged, forwarded or answered) or `deadline` passed; true when none is
  // left. Idle connections stay until Stop.
  bool Drain(std::chrono::milliseconds deadline);
  // Stops accepting, drops every connection and joins the threads; waits
  // for a judgement in progress. Safe to call more than once.
  void Stop();
  // Client connections open now.
  size_t OpenConnections() const;
  // WorkerRuntime::GiveBackMemory.
  void GiveBackMemory();

 private:
  const ProxyOptions options_;
  WorkerRuntime runtime_;
};

}  // namespace vorn_proxy
