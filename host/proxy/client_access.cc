#include "host/proxy/client_access.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace vorn_proxy {
namespace {

ClientRange RangeOfAddress(const asio::ip::address& address) {
  ClientRange range;
  range.ipv6 = address.is_v6();
  if (range.ipv6) {
    const asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), range.bytes.begin());
  } else {
    const asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), range.bytes.begin());
  }
  range.prefixLength = range.ipv6 ? 128 : 32;
  return range;
}

bool BitsMatch(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, unsigned bits) {
  for (unsigned byte = 0; bits > 0; ++byte) {
    const unsigned taken = std::min(bits, 8u);
    const auto mask = static_cast<uint8_t>(0xff << (8 - taken));
    if ((a[byte] & mask) != (b[byte] & mask)) return false;
    bits -= taken;
  }
  return true;
}

bool ParseRange(std::string_view text, ClientRange& range) {
  const size_t slash = text.find('/');
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(text.substr(0, slash)), error);
  if (error) return false;
  range = RangeOfAddress(address);
  if (slash == std::string_view::npos) return true;
  const std::string_view length = text.substr(slash + 1);
  unsigned prefixLength = 0;
  const auto [end, failure] = std::from_chars(length.data(), length.data() + length.size(), prefixLength);
  if (failure != std::errc() || end != length.data() + length.size() || length.empty()) return false;
  if (prefixLength > range.prefixLength) return false;
  // Host bits set past the prefix make the range ambiguous to a reader.
  const ClientRange full = range;
  range.prefixLength = prefixLength;
  std::array<uint8_t, 16> masked{};
  for (unsigned bit = 0; bit < prefixLength; ++bit)
    masked[bit / 8] |= static_cast<uint8_t>(full.bytes[bit / 8] & (0x80 >> (bit % 8)));
  return masked == full.bytes;
}

}  // namespace

bool ParseClientRanges(std::string_view text, std::vector<ClientRange>& ranges) {
  ranges.clear();
  while (!text.empty()) {
    const size_t comma = text.find(',');
    ClientRange range;
    if (!ParseRange(text.substr(0, comma), range)) return false;
    ranges.push_back(range);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return false;
  }
  return !ranges.empty();
}

bool RangesAllow(const std::vector<ClientRange>& ranges, const asio::ip::address& client) {
  asio::ip::address seen = client;
  if (seen.is_v6() && seen.to_v6().is_v4_mapped()) seen = asio::ip::make_address_v4(asio::ip::v4_mapped, seen.to_v6());
  const ClientRange address = RangeOfAddress(seen);
  return std::any_of(ranges.begin(), ranges.end(), [&address](const ClientRange& range) {
    return range.ipv6 == address.ipv6 && BitsMatch(range.bytes, address.bytes, range.prefixLength);
  });
}

}  // namespace vorn_proxy
