#include "policy/service_policy_analysis.h"

void CServicePolicyAnalysis::Init() {}

void CServicePolicyAnalysis::AnalysisPolicy() {
  std::lock_guard guard(lock_);
  policy_ = WebUploadPolicy{};
}

void CServicePolicyAnalysis::GetPolicy(WebUploadPolicy& destination) {
  std::lock_guard guard(lock_);
  destination = policy_;
}
