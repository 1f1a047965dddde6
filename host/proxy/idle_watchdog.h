#pragma once
// Ends a connection that makes no progress: once armed, it calls its
// expiry action when no Feed came for the armed span.

#include <chrono>
#include <functional>

#include "host/proxy/asio.h"

namespace vorn_proxy {

class IdleWatchdog {
 public:
  explicit IdleWatchdog(const asio::any_io_executor& executor) : timer_(executor) {}

  // Waits until Stop, calling `onExpiry` whenever an armed span passes
  // without progress; the watchdog is disarmed afterwards.
  asio::awaitable<void> Watch(std::function<void()> onExpiry);
  void Arm(std::chrono::milliseconds span);
  void Disarm();
  // Progress: the armed span starts again.
  void Feed();
  // Whatever the progress, the watchdog expires no later than `latest`
  // until Uncap.
  void Cap(std::chrono::steady_clock::time_point latest);
  void Uncap() { cap_ = Clock::time_point::max(); }
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  asio::steady_timer timer_;
  Clock::duration span_{};
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point cap_ = Clock::time_point::max();
  bool stopped_ = false;
};

}  // namespace vorn_proxy
