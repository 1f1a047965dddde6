#pragma once
// Which node of a fleet judges a client's requests, so that any Squid may
// use any node and a client's webmail collection still lives in one
// analyser of one node: each node knows the fleet ([fleet] nodes, the
// nodes' ICAP listen addresses) and forwards a request whose client belongs
// to another live node to that node's ICAP port. A client belongs to the
// live node with the highest rendezvous score of its address, so when a
// node dies only its clients move, each to the next node by the same
// score, and a collection under way there is refused (the new node has
// none), never passed. A node's liveness is probed by a thread; a forward
// that fails marks the node down at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn_icap {

struct FleetNode {
  std::string name;
  std::string address;  // an IP address
  uint16_t port = 0;
};

// "NAME=ADDR:PORT, ..." (IPv6 as [ADDR]:PORT); false with `error` set.
bool ParseFleetNodes(std::string_view text, std::vector<FleetNode>& nodes, std::string& error);

// The index of the live node that owns `client`; nodes.size() when none is live.
size_t RendezvousOwner(const std::vector<FleetNode>& nodes, const std::vector<bool>& live, std::string_view client);

// The field a forwarded transaction carries, naming the node that sent it:
// such a transaction is judged where it arrives, never sent on.
inline constexpr char kForwardedField[] = "X-Vorn-Forwarded-By";

class FleetRouter {
 public:
  static constexpr std::chrono::milliseconds kProbeEvery{1000};
  static constexpr std::chrono::milliseconds kProbeTimeout{500};

  // `self` is this node's index in `nodes`. Every other node counts as live
  // until a probe or a forward fails.
  FleetRouter(std::vector<FleetNode> nodes, size_t self);
  ~FleetRouter();
  FleetRouter(const FleetRouter&) = delete;
  FleetRouter& operator=(const FleetRouter&) = delete;

  // The node to forward `client`'s request to; nullopt when it is this one's.
  std::optional<FleetNode> OwnerElsewhere(std::string_view client) const;
  // A forward to `name` failed: its clients go to the next node until a
  // probe finds it again.
  void MarkDown(const std::string& name);
  const std::string& SelfName() const { return nodes_[self_].name; }

 private:
  void Probe();
  void SetLive(size_t node, bool live);

  const std::vector<FleetNode> nodes_;
  const size_t self_;
  mutable std::mutex lock_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::vector<bool> live_;
  std::thread prober_;
};

}  // namespace vorn_icap
