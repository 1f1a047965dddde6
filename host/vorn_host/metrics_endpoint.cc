#include "host/vorn_host/metrics_endpoint.h"

#include <fcntl.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/proxy/asio.h"

namespace vorn_host {
namespace {

using vorn_proxy::Await;
using vorn_proxy::tcp;

// A scraper's request head is small; anything longer or slower is dropped.
constexpr size_t kMaxRequestHead = 8192;
constexpr std::chrono::seconds kRequestTimeout{5};

// A HEAD request gets the head a GET would get, without the body.
std::string Response(const std::string& status, const std::string& type, const std::string& body, bool head) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + (head ? std::string() : body);
}

bool AsksFor(const std::string& head, const std::string& method) {
  const std::string target = method + " /metrics";
  return head.starts_with(target + " ") || head.starts_with(target + "?");
}

}  // namespace

struct MetricsEndpoint::Runtime {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  PageSource source;
  std::thread thread;

  asio::awaitable<void> Accept();
  asio::awaitable<void> Serve(tcp::socket socket);
};

asio::awaitable<void> MetricsEndpoint::Runtime::Accept() {
  for (;;) {
    tcp::socket socket(io);
    asio::error_code error;
    co_await acceptor.async_accept(socket, Await(error));
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (!error) asio::co_spawn(io, Serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> MetricsEndpoint::Runtime::Serve(tcp::socket socket) {
  // A scraper that stalls is cut off: the wait below ends with the socket.
  asio::steady_timer deadline(io, kRequestTimeout);
  deadline.async_wait([&socket](asio::error_code expired) {
    asio::error_code ignored;
    if (!expired) socket.close(ignored);
  });
  std::string head;
  std::vector<char> buffer(1024);
  asio::error_code error;
  while (!error && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const size_t got = co_await socket.async_read_some(asio::buffer(buffer), Await(error));
    head.append(buffer.data(), got);
  }
  if (error) {
    deadline.cancel();
    co_return;
  }
  const bool headOnly = head.starts_with("HEAD ");
  const bool metrics = AsksFor(head, "GET") || AsksFor(head, "HEAD");
  const std::string response = metrics
                                   ? Response("200 OK", "text/plain; version=0.0.4; charset=utf-8", source(), headOnly)
                                   : Response("404 Not Found", "text/plain", "see /metrics\n", headOnly);
  co_await asio::async_write(socket, asio::buffer(response), Await(error));
  deadline.cancel();
  socket.shutdown(tcp::socket::shutdown_both, error);
}

MetricsEndpoint::MetricsEndpoint() = default;
MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const std::string& address, uint16_t port, PageSource source, std::string& error) {
  auto runtime = std::make_unique<Runtime>();
  runtime->source = std::move(source);
  asio::error_code failure;
  const tcp::endpoint endpoint(asio::ip::make_address(address, failure), port);
  if (!failure) runtime->acceptor.open(endpoint.protocol(), failure);
  if (!failure) fcntl(runtime->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!failure) runtime->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) runtime->acceptor.bind(endpoint, failure);
  if (!failure) runtime->acceptor.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    error = "cannot serve metrics on " + address + ":" + std::to_string(port) + ": " + failure.message();
    return false;
  }
  asio::co_spawn(runtime->io, runtime->Accept(), asio::detached);
  Runtime* raw = runtime.get();
  runtime->thread = std::thread([raw] { raw->io.run(); });
  runtime_ = std::move(runtime);
  return true;
}

uint16_t MetricsEndpoint::Port() const {
  if (!runtime_) return 0;
  asio::error_code error;
  const tcp::endpoint local = runtime_->acceptor.local_endpoint(error);
  return error ? 0 : local.port();
}

void MetricsEndpoint::Stop() {
  if (!runtime_) return;
  runtime_->io.stop();
  runtime_->thread.join();
  runtime_.reset();
}

}  // namespace vorn_host
