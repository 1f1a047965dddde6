#include "host/proxy/worker_runtime.h"

#include <unistd.h>

namespace vorn_proxy {
namespace {

// A failed accept (out of descriptors, say) is retried after this pause
// instead of at once.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

}  // namespace

WorkerRuntime::WorkerRuntime(const ProxyOptions& options, RequestJudge& judge, ServeConnection serve,
                             ConnectionPlacement placement)
    : options_(options), serve_(std::move(serve)), placement_(placement), acceptor_(acceptIo_) {
  const size_t count = std::max<size_t>(options.workers, 1);
  for (size_t index = 0; index < count; ++index)
    workers_.push_back(std::make_unique<ProxyWorker>(index, options, judge));
}

WorkerRuntime::~WorkerRuntime() { Stop(); }

bool WorkerRuntime::Start(std::string& failure) {
  if (started_) {
    failure = "the service is started already";
    return false;
  }
  if (!Listen(failure)) return false;
  started_ = true;
  for (const std::unique_ptr<ProxyWorker>& worker : workers_) {
    ProxyWorker& w = *worker;
    w.ioThread = std::thread([&w] {
      const auto work = asio::make_work_guard(w.io);
      w.io.run();
    });
  }
  asio::co_spawn(acceptIo_, Accept(), asio::detached);
  acceptThread_ = std::thread([this] { acceptIo_.run(); });
  return true;
}

bool WorkerRuntime::Listen(std::string& failure) {
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(options_.listenAddress, error);
  if (error) {
    failure = "not an IP address: " + options_.listenAddress;
    return false;
  }
  const tcp::endpoint endpoint(address, options_.listenPort);
  const auto failed = [&](const char* step) {
    if (!error) return false;
    failure = std::string("cannot ") + step + " " + options_.listenAddress + ":" + std::to_string(options_.listenPort) +
              ": " + error.message();
    return true;
  };
  acceptor_.open(endpoint.protocol(), error);
  if (failed("open a socket for")) return false;
  acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (failed("set up")) return false;
  acceptor_.bind(endpoint, error);
  if (failed("bind")) return false;
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  return !failed("listen on");
}

uint16_t WorkerRuntime::Port() const {
  asio::error_code error;
  const tcp::endpoint local = acceptor_.local_endpoint(error);
  return error ? 0 : local.port();
}

ProxyWorker& WorkerRuntime::WorkerFor(const std::string& key) const {
  return *workers_[std::hash<std::string>{}(key) % workers_.size()];
}

asio::awaitable<void> WorkerRuntime::Accept() {
  asio::steady_timer pause(acceptIo_);
  for (;;) {
    tcp::socket accepted(acceptIo_);
    asio::error_code error;
    co_await acceptor_.async_accept(accepted, Await(error));
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (error) {
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(Await(error));
      continue;
    }
    HandOver(std::move(accepted));
  }
}

// The socket moves to its worker's context by its descriptor: the worker
// may be chosen by the peer's address, which is known only after accepting.
void WorkerRuntime::HandOver(tcp::socket accepted) {
  asio::error_code error;
  const tcp::endpoint peer = accepted.remote_endpoint(error);
  if (error) return;
  std::string peerKey = peer.address().to_string();
  ProxyWorker& worker =
      placement_ == ConnectionPlacement::kByPeer ? WorkerFor(peerKey) : *workers_[nextWorker_++ % workers_.size()];
  tcp::socket moved(worker.io);
  const tcp::socket::native_handle_type descriptor = accepted.release(error);
  if (error) return;
  moved.assign(peer.protocol(), descriptor, error);
  if (error) {
    ::close(descriptor);
    return;
  }
  asio::post(worker.io, [this, &worker, socket = std::move(moved), key = std::move(peerKey)]() mutable {
    serve_(std::move(socket), worker, std::move(key));
  });
}

// The judging threads are joined before the io contexts go: a judgement in
// progress finishes and posts its result into a context that still exists;
// the connections left in the contexts are then destroyed with them. A
// judgement may run on another worker's judging thread than the one whose
// context awaits it, so every judging thread is joined before any context
// is destroyed.
void WorkerRuntime::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  asio::post(acceptIo_, [this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
  });
  acceptThread_.join();
  for (const std::unique_ptr<ProxyWorker>& worker : workers_) {
    worker->io.stop();
    worker->ioThread.join();
  }
  for (const std::unique_ptr<ProxyWorker>& worker : workers_) worker->judgeThread.join();
  workers_.clear();
}

}  // namespace vorn_proxy
