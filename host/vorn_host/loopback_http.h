#pragma once
// The demo's two ends of HTTP on loopback: a small origin server whose
// listeners stand for the services that uploads go to, and a client that
// sends one request over a connection of its own and reads the response.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn_host {

struct HttpExchange {
  int status = 0;    // 0 when no complete response came
  std::string body;  // its first bytes
  std::string failure;
};

// Connects to `address`:`port`, sends `request` and reads one response,
// waiting at most `timeout` for each step.
HttpExchange ExchangeOverTcp(const std::string& address, uint16_t port, std::string_view request,
                             std::chrono::milliseconds timeout);

// Answers every complete request 200 with the line "<service>: received <n>
// body bytes", then closes the connection.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // One listener on 127.0.0.1 per service name, on the port of `ports` at
  // the same place, a free one when there is none or it is 0. False with
  // `error` set when a socket cannot be made.
  bool Start(const std::vector<std::string>& services, std::string& error, const std::vector<uint16_t>& ports = {});
  uint16_t Port(size_t service) const { return listeners_[service].port; }
  // How many requests the service has answered.
  size_t Answered(size_t service) const { return listeners_[service].answered; }
  // Closes the listeners and the open connections and joins the threads.
  void Stop();

 private:
  struct Listener {
    std::string service;
    int socket = -1;
    uint16_t port = 0;
    std::atomic<size_t> answered{0};
  };

  void AcceptLoop();
  void Serve(int connection, Listener& listener);

  std::vector<Listener> listeners_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread acceptor_;
  std::mutex lock_;  // the connections and their threads
  std::set<int> openConnections_;
  std::vector<std::thread> connectionThreads_;
};

}  // namespace vorn_host
