#include "host/proxy/forward_proxy.h"

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "host/proxy/asio.h"
#include "host/proxy/client_connection.h"
#include "host/proxy/local_responses.h"
#include "host/proxy/proxy_worker.h"

namespace vorn_proxy {
namespace {

// A failed accept (out of descriptors, say) is retried after this pause
// instead of at once.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
constexpr int kStatusForbidden = 403;

// A refusal at the door is sent without waiting (it fits the socket's
// buffer of a new connection) and the connection closed at once.
void RefuseAtTheDoor(tcp::socket& socket, int status, std::string_view explanation) {
  const std::string response = LocalResponse(status, explanation, false);
  ::send(socket.native_handle(), response.data(), response.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

}  // namespace

struct ForwardProxy::Runtime {
  Runtime(const ProxyOptions& proxyOptions, RequestJudge& judge)
      : options(proxyOptions), budget(options.maxConnections, options.maxBufferedBytes), acceptor(acceptIo) {
    const size_t count = std::max<size_t>(options.workers, 1);
    for (size_t index = 0; index < count; ++index)
      workers.push_back(std::make_unique<ProxyWorker>(index, options, judge, budget));
  }

  bool Listen(const ProxyOptions& options, std::string& failure);
  void StartThreads();
  asio::awaitable<void> Accept();
  // Every connection of one client address goes to the same worker, so
  // that the analyser of that worker sees all of the client's requests
  // (webmail uploads span several).
  ProxyWorker& WorkerFor(const std::string& clientKey) {
    return *workers[std::hash<std::string>{}(clientKey) % workers.size()];
  }
  void HandOver(tcp::socket accepted);
  bool Allows(const asio::ip::address& client) const {
    return options.allowedClients.empty() ? IsLoopback(client) : RangesAllow(options.allowedClients, client);
  }

  const ProxyOptions& options;
  ProxyBudget budget;
  asio::io_context acceptIo{1};
  tcp::acceptor acceptor;
  std::thread acceptThread;
  std::vector<std::unique_ptr<ProxyWorker>> workers;
  bool stopped = false;
};

bool ForwardProxy::Runtime::Listen(const ProxyOptions& options, std::string& failure) {
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(options.listenAddress, error);
  if (error) {
    failure = "not an IP address: " + options.listenAddress;
    return false;
  }
  if (!IsLoopback(address) && options.allowedClients.empty()) {
    failure = "listening on " + options.listenAddress + " needs the client ranges to allow (--allow CIDR[,CIDR])";
    return false;
  }
  const tcp::endpoint endpoint(address, options.listenPort);
  const auto failed = [&](const char* step) {
    if (!error) return false;
    failure = std::string("cannot ") + step + " " + options.listenAddress + ":" + std::to_string(options.listenPort) +
              ": " + error.message();
    return true;
  };
  acceptor.open(endpoint.protocol(), error);
  if (failed("open a socket for")) return false;
  // A child the process starts (a notifier) must not keep the port.
  fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (failed("set up")) return false;
  acceptor.bind(endpoint, error);
  if (failed("bind")) return false;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  return !failed("listen on");
}

void ForwardProxy::Runtime::StartThreads() {
  for (const std::unique_ptr<ProxyWorker>& worker : workers) {
    ProxyWorker& w = *worker;
    w.ioThread = std::thread([&w] {
      const auto work = asio::make_work_guard(w.io);
      w.io.run();
    });
  }
  asio::co_spawn(acceptIo, Accept(), asio::detached);
  acceptThread = std::thread([this] { acceptIo.run(); });
}

asio::awaitable<void> ForwardProxy::Runtime::Accept() {
  asio::steady_timer pause(acceptIo);
  for (;;) {
    tcp::socket accepted(acceptIo);
    asio::error_code error;
    co_await acceptor.async_accept(accepted, Await(error));
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(Await(error));
      continue;
    }
    HandOver(std::move(accepted));
  }
}

// The socket moves to its worker's context by its descriptor: the worker
// is chosen by the client's address, which is known only after accepting.
void ForwardProxy::Runtime::HandOver(tcp::socket accepted) {
  asio::error_code error;
  const tcp::endpoint peer = accepted.remote_endpoint(error);
  if (error) return;
  if (!Allows(peer.address())) {
    RefuseAtTheDoor(accepted, kStatusForbidden, "This proxy does not serve your address.");
    return;
  }
  if (!budget.TryOpenConnection()) {
    RefuseAtTheDoor(accepted, vorn_admission::kStatusServiceUnavailable,
                    "This proxy serves as many connections as it can; try again later.");
    return;
  }
  // Counted from here; the connection's slot gives it back when it ends.
  auto slot = std::make_unique<ConnectionSlot>(budget);
  std::string clientKey = peer.address().to_string();
  ProxyWorker& worker = WorkerFor(clientKey);
  tcp::socket moved(worker.io);
  const tcp::socket::native_handle_type descriptor = accepted.release(error);
  if (error) return;
  moved.assign(peer.protocol(), descriptor, error);
  if (error) {
    ::close(descriptor);
    return;
  }
  asio::post(worker.io,
             [&worker, socket = std::move(moved), key = std::move(clientKey), slot = std::move(slot)]() mutable {
               ClientConnection::Serve(std::move(socket), worker, std::move(key), std::move(slot));
             });
}

ForwardProxy::ForwardProxy(const ProxyOptions& options, RequestJudge& judge) : options_(options), judge_(judge) {}

ForwardProxy::~ForwardProxy() { Stop(); }

bool ForwardProxy::Start(std::string& failure) {
  if (runtime_) {
    failure = "the proxy is started already";
    return false;
  }
  auto runtime = std::make_unique<Runtime>(options_, judge_);
  if (!runtime->Listen(options_, failure)) return false;
  runtime_ = std::move(runtime);
  runtime_->StartThreads();
  return true;
}

uint16_t ForwardProxy::Port() const {
  if (!runtime_) return 0;
  asio::error_code error;
  const tcp::endpoint local = runtime_->acceptor.local_endpoint(error);
  return error ? 0 : local.port();
}

bool ForwardProxy::Drain(std::chrono::milliseconds deadline) {
  if (!runtime_ || runtime_->stopped) return true;
  asio::post(runtime_->acceptIo, [runtime = runtime_.get()] {
    asio::error_code ignored;
    runtime->acceptor.close(ignored);
  });
  const auto inFlight = [this] {
    size_t count = 0;
    for (const std::unique_ptr<ProxyWorker>& worker : runtime_->workers) count += worker->requestsInFlight;
    return count;
  };
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (inFlight() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return inFlight() == 0;
}

size_t ForwardProxy::OpenConnections() const { return runtime_ ? runtime_->budget.Connections() : 0; }

// The judging threads are joined before the io contexts go: a judgement in
// progress finishes and posts its result into a context that still exists;
// the connections left in the contexts are then destroyed with them.
void ForwardProxy::Stop() {
  if (!runtime_ || runtime_->stopped) return;
  runtime_->stopped = true;
  asio::post(runtime_->acceptIo, [runtime = runtime_.get()] {
    asio::error_code ignored;
    runtime->acceptor.close(ignored);
  });
  runtime_->acceptThread.join();
  for (const std::unique_ptr<ProxyWorker>& worker : runtime_->workers) {
    worker->io.stop();
    worker->ioThread.join();
  }
  for (const std::unique_ptr<ProxyWorker>& worker : runtime_->workers) worker->judgeThread.join();
  runtime_.reset();
}

}  // namespace vorn_proxy
