#pragma once
// An ICAP REQMOD service (RFC 3507) on the workers of the host's runtime:
// every encapsulated request is turned into the request the origin will
// receive and shown to the judge; forbidden ones are answered with the
// 403 page, the others go on unchanged (204, or the request echoed).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/icap/destination_cache.h"
#include "host/icap/fleet_routing.h"
#include "host/icap/icap_options.h"
#include "host/proxy/request_judge.h"
#include "host/proxy/worker_runtime.h"

namespace vorn_icap {

using vorn_proxy::RequestJudge;
using vorn_proxy::tcp;

class IcapService {
 public:
  // `judge` must outlive the service; it is not called with --bypass.
  IcapService(const IcapOptions& options, RequestJudge& judge, std::string istag);
  IcapService(const IcapService&) = delete;
  IcapService& operator=(const IcapService&) = delete;
  ~IcapService();

  bool Start(std::string& failure);
  uint16_t Port() const { return runtime_.Port(); }
  // Stops accepting and waits until no transaction is in flight (being
  // read, judged or answered), at most `deadline`; false if some were
  // left. Idle connections stay until Stop.
  bool Drain(std::chrono::milliseconds deadline) { return runtime_.Drain(deadline); }
  void Stop() { runtime_.Stop(); }

  // The ISTag names what the answers were judged by; a new one makes ICAP
  // clients drop what they kept from earlier answers.
  void SetServiceTag(std::string istag);
  std::string ServiceTag() const;

  const IcapOptions& Options() const { return options_; }
  DestinationCache& Destinations() { return destinations_; }
  // The fleet this node belongs to (set before Start, outliving the
  // service); null when it judges every request itself.
  void UseFleet(FleetRouter* fleet) { fleet_ = fleet; }
  FleetRouter* Fleet() const { return fleet_; }
  vorn_proxy::ProxyWorker& WorkerFor(const std::string& clientKey) const { return runtime_.WorkerFor(clientKey); }

 private:
  const IcapOptions options_;
  DestinationCache destinations_;
  FleetRouter* fleet_ = nullptr;
  mutable std::mutex tagLock_;
  std::string istag_;
  vorn_proxy::WorkerRuntime runtime_;
};

}  // namespace vorn_icap
