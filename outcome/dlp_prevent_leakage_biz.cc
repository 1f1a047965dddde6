#include "outcome/dlp_prevent_leakage_biz.h"

void CDlpPreventLeakageBiz::Init() {}

int32_t CDlpPreventLeakageBiz::DoProcess(const std::string&, const uint8_t*, size_t) { return 2; }

void CDlpPreventLeakageBiz::Uninit() {
  if (engine_ == nullptr) return;
  platform::FreeLibrary(engine_);
  engine_ = nullptr;
  sendCount_ = nullptr;
}
