#pragma once
// The metrics page of a running service: GET /metrics on ADDR:PORT answers
// the page its source makes at that moment (Prometheus text format), HEAD
// /metrics its head alone, any other path 404. One thread of its own; one request per connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorn_host {

class MetricsEndpoint {
 public:
  using PageSource = std::function<std::string()>;

  MetricsEndpoint();
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Listens on address:port (port 0: a free one); false with `error` set.
  bool Start(const std::string& address, uint16_t port, PageSource source, std::string& error);
  uint16_t Port() const;
  void Stop();

 private:
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vorn_host
