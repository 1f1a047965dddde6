#include "host/proxy/worker_runtime.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/proxy/client_access.h"
#include "host/proxy/worker_choice.h"

namespace vorn_proxy {
namespace {

// A failed accept (out of descriptors, say) is retried after this pause
// instead of at once.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
constexpr int kStatusForbidden = 403;

bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

}  // namespace

WorkerRuntime::WorkerRuntime(const ProxyOptions& options, RequestJudge& judge, FrontEnd frontEnd)
    : options_(options),
      judge_(judge),
      frontEnd_(std::move(frontEnd)),
      budget_(options.maxConnections, options.maxBufferedBytes) {
  const size_t count = std::max<size_t>(options.workers, 1);
  for (size_t index = 0; index < count; ++index) {
    judging_.push_back(std::make_unique<JudgingThread>());
    for (size_t thread = 0; thread < ThreadsPerWorker(); ++thread)
      workers_.push_back(std::make_unique<ProxyWorker>(index, options, judge, budget_, *judging_.back()));
  }
  nextThread_.resize(count);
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
  for (const std::unique_ptr<tcp::acceptor>& acceptor : acceptors_)
    asio::co_spawn(acceptIo_, Accept(*acceptor), asio::detached);
  acceptThread_ = std::thread([this] { acceptIo_.run(); });
  return true;
}

// Every listen address, before anything starts: an address beyond
// loopback needs client ranges to allow, and the transparent mode, which
// serves every local peer, listens on loopback only.
bool ListenAddressAllowed(const ProxyOptions& options, std::string& failure) {
  std::vector<std::string> addresses = options.alsoListenAddresses;
  addresses.insert(addresses.begin(), options.listenAddress);
  for (const std::string& listenAddress : addresses) {
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(listenAddress, error);
    if (error) {
      failure = "not an IP address: " + listenAddress;
      return false;
    }
    if (IsLoopback(address)) continue;
    if (options.servesEveryLocalPeer) {
      failure = "the transparent mode listens on loopback addresses only, not on " + listenAddress;
      return false;
    }
    if (options.allowedClients.empty()) {
      failure = "listening on " + listenAddress + " needs the client ranges to allow (--allow CIDR[,CIDR])";
      return false;
    }
  }
  return true;
}

bool WorkerRuntime::Listen(std::string& failure) {
  if (!ListenAddressAllowed(options_, failure)) return false;
  if (!ListenOn(options_.listenAddress, options_.listenPort, failure)) return false;
  const uint16_t port = Port();
  for (const std::string& address : options_.alsoListenAddresses)
    if (!ListenOn(address, port, failure)) return false;
  return true;
}

bool WorkerRuntime::ListenOn(const std::string& listenAddress, uint16_t port, std::string& failure) {
  asio::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address(listenAddress, error), port);
  const auto failed = [&](const char* step) {
    if (!error) return false;
    failure = std::string("cannot ") + step + " " + listenAddress + ":" + std::to_string(port) + ": " + error.message();
    return true;
  };
  tcp::acceptor& acceptor = *acceptors_.emplace_back(std::make_unique<tcp::acceptor>(acceptIo_));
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

// Once no large request is held any more: trimmed while one is still being
// judged or answered, the heap would keep what it frees afterwards.
void WorkerRuntime::GiveBackMemory() {
  if (budget_.Buffered() < ProxyBudget::kLargeRelease && budget_.TakeLargeRelease()) malloc_trim(0);
}

uint16_t WorkerRuntime::Port() const {
  asio::error_code error;
  if (acceptors_.empty()) return 0;
  const tcp::endpoint local = acceptors_.front()->local_endpoint(error);
  return error ? 0 : local.port();
}

ProxyWorker& WorkerRuntime::WorkerFor(const std::string& key) const {
  return *workers_[WorkerIndexFor(key, judging_.size()) * ThreadsPerWorker()];
}

ProxyWorker& WorkerRuntime::PlaceConnection(const std::string& peerKey) {
  if (frontEnd_.placement == ConnectionPlacement::kInTurn) return *workers_[nextWorker_++ % workers_.size()];
  const size_t worker = WorkerIndexFor(peerKey, judging_.size());
  return *workers_[worker * ThreadsPerWorker() + nextThread_[worker]++ % ThreadsPerWorker()];
}

bool WorkerRuntime::Allows(const asio::ip::address& client) const {
  if (options_.servesEveryLocalPeer) return true;
  return options_.allowedClients.empty() ? IsLoopback(client) : RangesAllow(options_.allowedClients, client);
}

// A refusal at the door is sent without waiting (it fits the socket's
// buffer of a new connection) and the connection closed at once.
void WorkerRuntime::RefuseAtTheDoor(tcp::socket& socket, const tcp::endpoint& peer, int status) const {
  AnsweredRequest answered;
  answered.Begin(peer.address().to_string());
  const std::string response = frontEnd_.refusal(status);
  const ssize_t sent = ::send(socket.native_handle(), response.data(), response.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  answered.responseBytes = sent > 0 ? static_cast<uint64_t>(sent) : 0;
  answered.Answered(status, OutcomeOfLocalStatus(status),
                    status == kStatusForbidden ? "the client's address is outside the allowed ranges"
                                               : "no connection is left: max_connections are open");
  judge_.Account(answered);
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> WorkerRuntime::Accept(tcp::acceptor& acceptor) {
  asio::steady_timer pause(acceptIo_);
  for (;;) {
    tcp::socket accepted(acceptIo_);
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
// may be chosen by the peer's address, which is known only after accepting.
void WorkerRuntime::HandOver(tcp::socket accepted) {
  asio::error_code error;
  const tcp::endpoint peer = accepted.remote_endpoint(error);
  if (error) return;
  if (!Allows(peer.address())) {
    RefuseAtTheDoor(accepted, peer, kStatusForbidden);
    return;
  }
  if (!budget_.TryOpenConnection()) {
    RefuseAtTheDoor(accepted, peer, vorn_admission::kStatusServiceUnavailable);
    return;
  }
  // Counted from here; the connection's slot gives it back when it ends.
  auto slot = std::make_unique<ConnectionSlot>(budget_);
  std::string peerKey = peer.address().to_string();
  ProxyWorker& worker = PlaceConnection(peerKey);
  tcp::socket moved(worker.io);
  const tcp::socket::native_handle_type descriptor = accepted.release(error);
  if (error) return;
  moved.assign(peer.protocol(), descriptor, error);
  if (error) {
    ::close(descriptor);
    return;
  }
  asio::post(worker.io,
             [this, &worker, socket = std::move(moved), key = std::move(peerKey), slot = std::move(slot)]() mutable {
               frontEnd_.serve(std::move(socket), worker, std::move(key), std::move(slot));
             });
}

// The judging and minting threads are joined before the io contexts go: a
// judgement or a minting in progress finishes and posts its result into a
// context that still exists; the connections left in the contexts are then
// destroyed with them. A judgement may run on another worker's judging
// thread than the one whose context awaits it, so every judging thread is
// joined before any context is destroyed.
bool WorkerRuntime::Drain(std::chrono::milliseconds deadline) {
  if (!started_ || stopped_) return true;
  asio::post(acceptIo_, [this] { CloseAcceptors(); });
  const auto inFlight = [this] {
    size_t count = 0;
    for (const std::unique_ptr<ProxyWorker>& worker : workers_) count += worker->requestsInFlight;
    return count;
  };
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (inFlight() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return inFlight() == 0;
}

void WorkerRuntime::CloseAcceptors() {
  asio::error_code ignored;
  for (const std::unique_ptr<tcp::acceptor>& acceptor : acceptors_) acceptor->close(ignored);
}

void WorkerRuntime::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  asio::post(acceptIo_, [this] { CloseAcceptors(); });
  acceptThread_.join();
  for (const std::unique_ptr<ProxyWorker>& worker : workers_) {
    worker->io.stop();
    worker->ioThread.join();
    worker->ioGate->Close();
  }
  for (const std::unique_ptr<JudgingThread>& judging : judging_) judging->pool.join();
  for (const std::unique_ptr<ProxyWorker>& worker : workers_) worker->mintThread.join();
  workers_.clear();
}

}  // namespace vorn_proxy
