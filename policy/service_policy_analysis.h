#pragma once
// Reads the net_protection.web_upload settings from the host's policy service.

#include <mutex>

#include "framework/framework_interfaces.h"
#include "policy/web_upload_policy.h"

class CServicePolicyAnalysis {
 public:
  // Finds "GetServiceInterface" in the already loaded "datamonplugin.ext".
  void Init();
  // Replaces the policy with what the host answers now.
  void AnalysisPolicy();
  // A copy of the current policy, taken under the lock.
  void GetPolicy(WebUploadPolicy& destination);

 private:
  WebUploadPolicy policy_;
  GetServiceInterfaceFn serviceEntry_ = nullptr;
  std::mutex lock_;
};
