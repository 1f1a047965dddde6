#pragma once
// The addresses of destinations by host name, kept for a short while: the
// module matches its white list's address patterns against the request
// event's remote address, so every judged request needs its destination's
// address, and one upload page sends many requests to the same host.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorn_icap {

class DestinationCache {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr size_t kMaxEntries = 4096;

  std::optional<std::string> Find(const std::string& host, Clock::time_point now = Clock::now());
  void Remember(const std::string& host, const std::string& address, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    std::string address;
    Clock::time_point expires;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vorn_icap
