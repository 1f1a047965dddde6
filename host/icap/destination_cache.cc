#include "host/icap/destination_cache.h"

namespace vorn_icap {

std::optional<std::string> DestinationCache::Find(const std::string& host, Clock::time_point now) {
  const std::lock_guard guard(mutex_);
  const auto found = entries_.find(host);
  if (found == entries_.end()) return std::nullopt;
  if (found->second.expires <= now) {
    entries_.erase(found);
    return std::nullopt;
  }
  return found->second.address;
}

// A full cache starts over rather than tracking the oldest entry: names
// come back within seconds or not at all.
void DestinationCache::Remember(const std::string& host, const std::string& address, Clock::time_point now) {
  const std::lock_guard guard(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_[host] = Entry{address, now + kLifetime};
}

}  // namespace vorn_icap
