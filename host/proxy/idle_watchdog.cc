#include "host/proxy/idle_watchdog.h"

#include <algorithm>

namespace vorn_proxy {

// Feed only moves the deadline; the timer wakes at the old one and sleeps
// again until the new one, so progress costs no timer operation.
asio::awaitable<void> IdleWatchdog::Watch(std::function<void()> onExpiry) {
  while (!stopped_) {
    timer_.expires_at(deadline_);
    asio::error_code error;
    co_await timer_.async_wait(Await(error));
    if (stopped_) break;
    if (Clock::now() >= deadline_) {
      deadline_ = Clock::time_point::max();
      onExpiry();
    }
  }
}

void IdleWatchdog::Arm(std::chrono::milliseconds span) {
  span_ = span;
  deadline_ = std::min(Clock::now() + span_, cap_);
  timer_.expires_at(deadline_);  // wakes the watch, which may sleep until a later deadline
}

void IdleWatchdog::Disarm() { deadline_ = Clock::time_point::max(); }

void IdleWatchdog::Feed() {
  if (deadline_ != Clock::time_point::max()) deadline_ = std::min(Clock::now() + span_, cap_);
}

void IdleWatchdog::Cap(Clock::time_point latest) {
  cap_ = latest;
  if (deadline_ > cap_) {
    deadline_ = cap_;
    timer_.expires_at(deadline_);  // wakes the watch, which sleeps until the earlier deadline
  }
}

void IdleWatchdog::Stop() {
  stopped_ = true;
  timer_.cancel();
}

}  // namespace vorn_proxy
