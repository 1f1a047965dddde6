#include "host/proxy/proxy_budget.h"

namespace vorn_proxy {
namespace {

bool TryAdd(std::atomic<size_t>& counter, size_t amount, size_t limit) {
  size_t current = counter.load();
  do {
    if (amount > limit || current > limit - amount) return false;
  } while (!counter.compare_exchange_weak(current, current + amount));
  return true;
}

}  // namespace

bool ProxyBudget::TryOpenConnection() { return TryAdd(connections_, 1, maxConnections_); }

bool ProxyBudget::TryHold(size_t bytes) { return TryAdd(buffered_, bytes, maxBufferedBytes_); }

bool HeldBytes::Set(size_t bytes) {
  if (bytes <= held_) {
    budget_.Release(held_ - bytes);
  } else if (!budget_.TryHold(bytes - held_)) {
    return false;
  }
  held_ = bytes;
  return true;
}

}  // namespace vorn_proxy
