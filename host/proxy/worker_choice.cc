#include "host/proxy/worker_choice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace vorn_proxy {
namespace {

// The finaliser of SplitMix64: every input bit reaches every output bit.
uint64_t Mix(uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

template <size_t N>
uint64_t HashBytes(const std::array<unsigned char, N>& bytes) {
  uint64_t hash = N;
  for (size_t at = 0; at < N; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, std::min<size_t>(8, N - at));
    hash = Mix(hash ^ word);
  }
  return hash;
}

}  // namespace

size_t WorkerIndexFor(const asio::ip::address& client, size_t workerCount) {
  if (workerCount <= 1) return 0;
  uint64_t hash;
  if (client.is_v4()) {
    hash = HashBytes(client.to_v4().to_bytes());
  } else if (client.to_v6().is_v4_mapped()) {
    hash = HashBytes(asio::ip::make_address_v4(asio::ip::v4_mapped, client.to_v6()).to_bytes());
  } else {
    hash = HashBytes(client.to_v6().to_bytes());
  }
  return static_cast<size_t>(hash % workerCount);
}

size_t WorkerIndexFor(std::string_view clientKey, size_t workerCount) {
  asio::error_code error;
  const asio::ip::address client = asio::ip::make_address(std::string(clientKey), error);
  if (!error) return WorkerIndexFor(client, workerCount);
  return workerCount <= 1 ? 0 : static_cast<size_t>(Mix(std::hash<std::string_view>{}(clientKey)) % workerCount);
}

}  // namespace vorn_proxy
