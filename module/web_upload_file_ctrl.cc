#include "module/web_upload_file_ctrl.h"

#include "diag/log.h"
#include "framework/text_conversion.h"

namespace {
constexpr char16_t kModuleName[] = u"VornWebFlowOutFileCtrl";
constexpr char16_t kEnter[] = u"Enter------------------------------------";
// Event classes asked of the host while uploads are controlled.
constexpr int32_t kControlledCapabilities[] = {16, 18, 4096, 8192};
}  // namespace

bool CWebUploadFileCtrl::ModuleInit() {
  VORN_LOG(diag::kLevelInfo, u"CWebUploadFileCtrl::ModuleInit", kEnter);
  Init();
  return true;
}

void CWebUploadFileCtrl::Uninit() { pipeline_.FingerprintCheck().Uninit(); }

bool CWebUploadFileCtrl::OnModulePolicy(uint32_t type, const std::string& policy) {
  const std::u16string policyText = Cp936ToUtf16(policy.c_str());
  VORN_LOG(diag::kLevelInfo, u"CWebUploadFileCtrl::OnModulePolicy", u"type:%u, policy:%s", type, policyText);
  Init();
  LoadPolicy();
  return false;
}

int32_t CWebUploadFileCtrl::OnHttpRecevice(const NetFilterEvent* event, const NetDataBlock* data) {
  VORN_LOG(diag::kLevelRequest, u"CWebUploadFileCtrl::OnHttpRecevice", kEnter);
  if (data == nullptr) {
    VORN_LOG(diag::kLevelInfo, u"CWebUploadFileCtrl::OnHttpRecevice", u"空数据");
    return 0;
  }
  Init();
  if (!policyReader_.Enabled()) return kVerdictNotInspected;
  const PolicySnapshot snapshot = policyReader_.Snapshot();
  return pipeline_.DoPolicy(*snapshot, event, data);
}

int32_t CWebUploadFileCtrl::OnTimeOut(void*) { return 0; }

void CWebUploadFileCtrl::Init() {
  if (initialised_.load(std::memory_order_acquire)) return;
  std::lock_guard guard(initLock_);
  if (initialised_.load(std::memory_order_relaxed)) return;
  RunSetUpSteps();
  initialised_.store(true, std::memory_order_release);
}

void CWebUploadFileCtrl::RunSetUpSteps() {
  VORN_LOG(diag::kLevelInfo, u"CWebUploadFileCtrl::Init", kEnter);
  pipeline_.PopupSender().Init();
  pipeline_.FingerprintCheck().Init();
  pipeline_.Dump().LoadSettings(kModuleName);
  pipeline_.Extractor().LoadSettings();
  policyReader_.Init();
  LoadPolicy();
}

void CWebUploadFileCtrl::LoadPolicy() {
  ResetCapabilities();
  policyReader_.AnalysisPolicy();
  if (!policyReader_.Enabled()) return;
  for (const int32_t capability : kControlledCapabilities) AddCapability(capability);
}
