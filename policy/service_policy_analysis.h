#pragma once
// Reads the net_protection.web_upload settings from the host's policy service.

#include <atomic>
#include <memory>
#include <mutex>

#include "framework/framework_interfaces.h"
#include "policy/web_upload_policy.h"

// A published policy: one complete refresh, never changed, shared by every
// request that took it.
using PolicySnapshot = std::shared_ptr<const WebUploadPolicy>;

class CServicePolicyAnalysis {
 public:
  CServicePolicyAnalysis();

  // Finds "GetServiceInterface" in the already loaded "datamonplugin.ext";
  // a host module loaded later is not found.
  void Init();
  // Reads what the host answers now into a fresh record, starting from the
  // defaults so that a setting that cannot be read is not kept from an
  // earlier refresh, and publishes it whole. Requests are never held up by
  // the host's answers: until the swap they keep the previous snapshot.
  void AnalysisPolicy();

  // The current snapshot. Its cost is that of loading an
  // std::atomic<std::shared_ptr>: in libstdc++ a spin bit in the pointer
  // word taken and dropped, one reference added, and one released when the
  // caller lets go; no copy of the white list or the message.
  PolicySnapshot Snapshot() const { return current_.load(std::memory_order_acquire); }
  // The current master switch, one load: requests of a switched-off policy
  // are turned away before any snapshot is taken. It may lag the snapshot by
  // the moment of a swap, so an enabled answer is confirmed by the snapshot.
  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }

 private:
  void Publish(PolicySnapshot policy);

  std::atomic<PolicySnapshot> current_;
  std::atomic<bool> enabled_{false};
  // Overlapping refreshes publish the snapshot and its switch as one pair.
  std::mutex publishLock_;
  GetServiceInterfaceFn serviceEntry_ = nullptr;
};
