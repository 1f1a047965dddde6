#pragma once
// A pipe that a store thread polls beside its connection's socket: raised
// once to make the thread stop waiting on the network and end.

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace vorn_host {

class WakeSignal {
 public:
  WakeSignal() {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~WakeSignal() {
    for (const int end : ends_)
      if (end >= 0) close(end);
  }
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // The descriptor to poll for reading; -1 when no pipe could be made.
  int Descriptor() const { return ends_[0]; }
  void Raise() {
    if (ends_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(ends_[1], &byte, 1);
  }
  // Sleeps for `pause` or until raised.
  void Sleep(std::chrono::milliseconds pause) const {
    pollfd wake{ends_[0], POLLIN, 0};
    poll(&wake, ends_[0] >= 0 ? 1 : 0, static_cast<int>(pause.count()));
  }

 private:
  int ends_[2] = {-1, -1};
};

}  // namespace vorn_host
