#pragma once
// Reads the net_protection.web_upload settings from the host's policy service.

#include <mutex>

#include "framework/framework_interfaces.h"
#include "policy/web_upload_policy.h"

class CServicePolicyAnalysis {
 public:
  // Finds "GetServiceInterface" in the already loaded "datamonplugin.ext";
  // a host module loaded later is not found.
  void Init();
  // Replaces the policy with what the host answers now: every setting is
  // reset to its default first, so one that cannot be read is not kept from
  // an earlier refresh.
  void AnalysisPolicy();
  // A copy of the current policy, taken under the lock.
  void GetPolicy(WebUploadPolicy& destination);

 private:
  WebUploadPolicy policy_;
  GetServiceInterfaceFn serviceEntry_ = nullptr;
  std::mutex lock_;
};
