#include "host/transparent/socket_owner.h"

#include <pwd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace vorn_transparent {
namespace {

// The fields of a table row: "sl local_address rem_address st queues timer
// retransmits uid ...".
constexpr size_t kLocalAddressField = 1;
constexpr size_t kUidField = 7;

std::string Word(const uint8_t* bytes) {
  char text[9];
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

std::string UserName(unsigned long uid) {
  std::array<char, 1024> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return "uid " + std::to_string(uid);
  return std::string(found->pw_name) + ", uid " + std::to_string(uid);
}

std::optional<unsigned long> UidIn(const char* path, const std::string& address, bool& readable) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  readable = true;
  std::stringstream text;
  text << file.rdbuf();
  return SocketUid(text.str(), address);
}

}  // namespace

std::string ProcNetAddress(const tcp::endpoint& endpoint, bool mapped) {
  std::string text;
  const asio::ip::address address = endpoint.address();
  if (address.is_v4() && !mapped) {
    const auto bytes = address.to_v4().to_bytes();
    text = Word(bytes.data());
  } else {
    const auto bytes = address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes()
                                       : address.to_v6().to_bytes();
    for (size_t word = 0; word < bytes.size(); word += 4) text += Word(bytes.data() + word);
  }
  char port[6];
  std::snprintf(port, sizeof port, "%04X", endpoint.port());
  return text + ":" + port;
}

std::optional<unsigned long> SocketUid(std::string_view table, std::string_view socketAddress) {
  std::istringstream rows{std::string(table)};
  std::string row;
  std::getline(rows, row);  // the heading
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::vector<std::string> words;
    for (std::string word; words.size() <= kUidField && fields >> word;) words.push_back(word);
    if (words.size() <= kUidField || words[kLocalAddressField] != socketAddress) continue;
    const std::string& text = words[kUidField];
    unsigned long uid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;  // names no user
    return uid;
  }
  return std::nullopt;
}

std::string DescribeLocalClient(const tcp::endpoint& peer) {
  const std::string address = peer.address().to_string();
  bool readable = false;
  std::optional<unsigned long> uid = peer.address().is_v4() ? UidIn("/proc/net/tcp", ProcNetAddress(peer), readable)
                                                            : UidIn("/proc/net/tcp6", ProcNetAddress(peer), readable);
  if (!uid && peer.address().is_v4()) uid = UidIn("/proc/net/tcp6", ProcNetAddress(peer, true), readable);
  if (uid) return address + " (user " + UserName(*uid) + ")";
  return address + (readable ? " (user unknown: its socket is gone or in another network namespace)"
                             : " (user unknown: /proc/net/tcp cannot be read)");
}

}  // namespace vorn_transparent
