#pragma once
// The module object the host creates and drives.

#include <atomic>
#include <mutex>

#include "framework/host_interfaces.h"
#include "module/dlp_module_easy.h"
#include "pipeline/web_upload_biz.h"
#include "policy/service_policy_analysis.h"

class CWebUploadFileCtrl final : public DLPSUBMODULE::IDlpModuleEasy<CWebUploadFileCtrl, const char*>,
                                 public DLPSUBMODULE::ITimerOutHandler {
 public:
  CWebUploadFileCtrl() = default;

  bool ModuleInit() override;
  void Uninit() override;
  bool OnModulePolicy(uint32_t type, const std::string& policy) override;
  int32_t OnHttpRecevice(const NetFilterEvent* event, const NetDataBlock* data) override;
  int32_t OnTimeOut(void* arg) override;

  // Runs the set-up steps once; concurrent first callers wait for it.
  void Init();
  // Re-reads the policy and recomputes the capability mask.
  void LoadPolicy();

 private:
  void RunSetUpSteps();

  CServicePolicyAnalysis policyReader_;
  CWebUploadBiz pipeline_;
  std::atomic<bool> initialised_{false};
  std::mutex initLock_;
};
