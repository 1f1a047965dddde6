#include "host/vorn_host/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/vorn_host/http_message_end.h"

namespace vorn_host {
namespace {

// How long the server waits for the rest of a request.
constexpr int kServerReadMilliseconds = 10'000;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Bytes read into `buffer`: 0 at the connection's end, -1 on a failure or
// when nothing came within `milliseconds`.
ssize_t ReadWithin(int socket, char* buffer, size_t size, int milliseconds) {
  pollfd ready{socket, POLLIN, 0};
  int polled;
  while ((polled = poll(&ready, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  if (polled <= 0) return -1;
  ssize_t received;
  while ((received = recv(socket, buffer, size, 0)) < 0 && errno == EINTR) {
  }
  return received;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1 and a free port; -1 with `error` set.
// Listens on 127.0.0.1:`port`, a free port when it is 0, which `port` then
// names.
int ListenOnLoopback(uint16_t& port, std::string& error) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = SystemError("socket");
    return -1;
  }
  sockaddr_in address = LoopbackAddress(port);
  socklen_t length = sizeof address;
  const int reuse = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = SystemError("listen on 127.0.0.1:" + std::to_string(port));
    close(listener);
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace

HttpExchange ExchangeOverTcp(const std::string& address, uint16_t port, std::string_view request,
                             std::chrono::milliseconds timeout) {
  HttpExchange exchange;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    exchange.failure = "not an IPv4 address: " + address;
    return exchange;
  }
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0 || connect(connection, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    exchange.failure = SystemError("connect to " + address + ":" + std::to_string(port));
    if (connection >= 0) close(connection);
    return exchange;
  }
  // The response may come before the whole request went out (a refusal
  // of a large upload); what is read decides, not whether the send finished.
  WriteAll(connection, request);
  HttpMessageEnd response(HTTP_RESPONSE);
  char buffer[16384];
  while (!response.Complete()) {
    const ssize_t received = ReadWithin(connection, buffer, sizeof buffer, static_cast<int>(timeout.count()));
    if (received < 0) {
      exchange.failure = "no complete response within " + std::to_string(timeout.count()) + " ms";
      break;
    }
    if (received == 0) {
      response.FeedEnd();
      if (!response.Complete()) exchange.failure = "the connection ended before the response did";
      break;
    }
    if (!response.Feed(buffer, static_cast<size_t>(received))) {
      exchange.failure = "not an HTTP response: " + response.Failure();
      break;
    }
  }
  close(connection);
  if (response.Complete()) {
    exchange.status = response.Status();
    exchange.body = response.Body();
  }
  return exchange;
}

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Start(const std::vector<std::string>& services, std::string& error,
                           const std::vector<uint16_t>& ports) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    error = SystemError("pipe");
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  listeners_ = std::vector<Listener>(services.size());
  for (size_t i = 0; i < services.size(); ++i) {
    listeners_[i].service = services[i];
    listeners_[i].port = i < ports.size() ? ports[i] : 0;
    listeners_[i].socket = ListenOnLoopback(listeners_[i].port, error);
    if (listeners_[i].socket < 0) {
      Stop();
      return false;
    }
  }
  acceptor_ = std::thread(&LoopbackServer::AcceptLoop, this);
  return true;
}

void LoopbackServer::AcceptLoop() {
  std::vector<pollfd> watched{{wakeRead_, POLLIN, 0}};
  for (const Listener& listener : listeners_) watched.push_back({listener.socket, POLLIN, 0});
  for (;;) {
    if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
    if (watched[0].revents != 0) return;
    for (size_t i = 1; i < watched.size(); ++i) {
      if ((watched[i].revents & POLLIN) == 0) continue;
      const int connection = accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::lock_guard guard(lock_);
      openConnections_.insert(connection);
      connectionThreads_.emplace_back(&LoopbackServer::Serve, this, connection, std::ref(listeners_[i - 1]));
    }
  }
}

void LoopbackServer::Serve(int connection, Listener& listener) {
  HttpMessageEnd request(HTTP_REQUEST);
  char buffer[16384];
  while (!request.Complete()) {
    const ssize_t received = ReadWithin(connection, buffer, sizeof buffer, kServerReadMilliseconds);
    if (received <= 0 || !request.Feed(buffer, static_cast<size_t>(received))) break;
  }
  if (request.Complete()) {
    const std::string body = listener.service + ": received " + std::to_string(request.BodyBytes()) + " body bytes\n";
    WriteAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    ++listener.answered;
  }
  std::lock_guard guard(lock_);
  openConnections_.erase(connection);
  close(connection);
}

void LoopbackServer::Stop() {
  if (acceptor_.joinable()) {
    const char wake = 0;
    while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    for (int connection : openConnections_) shutdown(connection, SHUT_RDWR);
    threads.swap(connectionThreads_);
  }
  for (std::thread& thread : threads) thread.join();
  for (Listener& listener : listeners_) {
    if (listener.socket >= 0) close(listener.socket);
    listener.socket = -1;
  }
  for (int* end : {&wakeRead_, &wakeWrite_}) {
    if (*end >= 0) close(*end);
    *end = -1;
  }
}

}  // namespace vorn_host
