#include "host/icap/fleet_routing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <iostream>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

namespace vorn_icap {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseNode(std::string_view entry, FleetNode& node) {
  const size_t equals = entry.find('=');
  const size_t colon = entry.rfind(':');
  if (equals == std::string_view::npos || colon == std::string_view::npos || colon < equals) return false;
  node.name = std::string(Trimmed(entry.substr(0, equals)));
  std::string_view host = Trimmed(entry.substr(equals + 1, colon - equals - 1));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = Trimmed(entry.substr(colon + 1));
  asio::error_code invalid;
  asio::ip::make_address(std::string(host), invalid);
  const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), node.port);
  node.address = std::string(host);
  return !node.name.empty() && !invalid && failure == std::errc() && end == port.data() + port.size() && node.port != 0;
}

// FNV-1a over the node's name, a separator and the client's address.
uint64_t Score(std::string_view name, std::string_view client) {
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](std::string_view text) {
    for (const unsigned char byte : text) hash = (hash ^ byte) * 1099511628211ull;
  };
  mix(name);
  mix(std::string_view("\0", 1));
  mix(client);
  // A final avalanche, so that names alike in their last bytes still spread.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

// Whether a TCP connection to the node opens within the timeout.
bool Reachable(const FleetNode& node, std::chrono::milliseconds timeout) {
  asio::error_code invalid;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(node.address, invalid), node.port);
  if (invalid) return false;
  const int probe = socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool open = connect(probe, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd writable{probe, POLLOUT, 0};
    int failure = 0;
    socklen_t length = sizeof failure;
    open = poll(&writable, 1, static_cast<int>(timeout.count())) == 1 &&
           getsockopt(probe, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
  }
  close(probe);
  return open;
}

}  // namespace

bool ParseFleetNodes(std::string_view text, std::vector<FleetNode>& nodes, std::string& error) {
  nodes.clear();
  while (!Trimmed(text).empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = Trimmed(text.substr(0, comma));
    FleetNode node;
    if (!ParseNode(entry, node)) {
      error = "[fleet] nodes: \"" + std::string(entry) + "\" is not NAME=ADDR:PORT with an IP address";
      return false;
    }
    for (const FleetNode& known : nodes)
      if (known.name == node.name) {
        error = "[fleet] nodes: " + node.name + " is named twice";
        return false;
      }
    nodes.push_back(std::move(node));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return true;
}

size_t RendezvousOwner(const std::vector<FleetNode>& nodes, const std::vector<bool>& live, std::string_view client) {
  size_t owner = nodes.size();
  uint64_t best = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!live[i]) continue;
    const uint64_t score = Score(nodes[i].name, client);
    if (owner == nodes.size() || score > best || (score == best && nodes[i].name < nodes[owner].name)) {
      owner = i;
      best = score;
    }
  }
  return owner;
}

FleetRouter::FleetRouter(std::vector<FleetNode> nodes, size_t self)
    : nodes_(std::move(nodes)), self_(self), live_(nodes_.size(), true), prober_(&FleetRouter::Probe, this) {}

FleetRouter::~FleetRouter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stop_.notify_all();
  prober_.join();
}

std::optional<FleetNode> FleetRouter::OwnerElsewhere(std::string_view client) const {
  std::lock_guard guard(lock_);
  const size_t owner = RendezvousOwner(nodes_, live_, client);
  if (owner == self_ || owner == nodes_.size()) return std::nullopt;
  return nodes_[owner];
}

void FleetRouter::MarkDown(const std::string& name) {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (i != self_ && nodes_[i].name == name) SetLive(i, false);
}

void FleetRouter::SetLive(size_t node, bool live) {
  {
    std::lock_guard guard(lock_);
    if (live_[node] == live) return;
    live_[node] = live;
  }
  std::cerr << "vorn-host: fleet node " << nodes_[node].name
            << (live ? " reachable again, its clients are sent to it"
                     : " unreachable, its clients are judged by the next node")
            << std::endl;
}

void FleetRouter::Probe() {
  std::unique_lock guard(lock_);
  while (!stop_.wait_for(guard, kProbeEvery, [this] { return stopping_; })) {
    guard.unlock();
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (i != self_) SetLive(i, Reachable(nodes_[i], kProbeTimeout));
    guard.lock();
  }
}

}  // namespace vorn_icap
