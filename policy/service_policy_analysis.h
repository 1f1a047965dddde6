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

  // The current snapshot: the pointer copied under a lock held for nothing
  // else (one uncontended lock and unlock, one reference added, and one
  // released when the caller lets go); no copy of the white list or the
  // message. Not std::atomic<std::shared_ptr>: libstdc++ 12 ends its load
  // with a relaxed unlock, so its read of the pointer races the next store.
  PolicySnapshot Snapshot() const;
  // The current master switch, one load: requests of a switched-off policy
  // are turned away before any snapshot is taken. An enabled answer may
  // precede a swap to a switched-off snapshot, which the snapshot then tells.
  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }

 private:
  void Publish(PolicySnapshot policy);

  // Guards the snapshot pointer and publishes it and its switch as one
  // pair; never held while the host is asked.
  mutable std::mutex snapshotLock_;
  PolicySnapshot current_;
  std::atomic<bool> enabled_{false};
  GetServiceInterfaceFn serviceEntry_ = nullptr;
};
