#pragma once
// What all connections of one proxy share: how many are open and how many
// request bytes they hold, each against its limit. Counted with atomics, as
// the acceptor and every worker thread change them.

#include <atomic>
#include <cstddef>

namespace vorn_proxy {

class ProxyBudget {
 public:
  // A release from this size on is a large request's.
  static constexpr size_t kLargeRelease = 2 * 1024 * 1024;

  ProxyBudget(size_t maxConnections, size_t maxBufferedBytes)
      : maxConnections_(maxConnections), maxBufferedBytes_(maxBufferedBytes) {}

  // False, and nothing counted, when the connections are at their limit.
  bool TryOpenConnection();
  void CloseConnection() { connections_.fetch_sub(1); }
  // False, and nothing counted, when `bytes` more would go beyond the limit.
  bool TryHold(size_t bytes);
  void Release(size_t bytes) {
    buffered_.fetch_sub(bytes);
    if (bytes >= kLargeRelease) largeReleased_.store(true);
  }
  // True once after a release of a large request's bytes.
  bool TakeLargeRelease() { return largeReleased_.exchange(false); }

  size_t Connections() const { return connections_.load(); }
  size_t Buffered() const { return buffered_.load(); }

 private:
  const size_t maxConnections_;
  const size_t maxBufferedBytes_;
  std::atomic<size_t> connections_ = 0;
  std::atomic<size_t> buffered_ = 0;
  std::atomic<bool> largeReleased_ = false;
};

// One open connection's place in the budget, given back on destruction.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(ProxyBudget& budget) : budget_(budget) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { budget_.CloseConnection(); }

 private:
  ProxyBudget& budget_;
};

// The request bytes one connection holds, kept up to date with what its
// framer buffers and released on destruction.
class HeldBytes {
 public:
  explicit HeldBytes(ProxyBudget& budget) : budget_(budget) {}
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { budget_.Release(held_); }

  // Holds `bytes` in all; false, holding what it did before, when the
  // growth does not fit the budget.
  bool Set(size_t bytes);

 private:
  ProxyBudget& budget_;
  size_t held_ = 0;
};

}  // namespace vorn_proxy
