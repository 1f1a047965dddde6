#include "outcome/dlp_prevent_leakage_biz.h"

#include "diag/log.h"
#include "framework/framework_path.h"
#include "framework/service_access.h"
#include "framework/text_conversion.h"
#include "outcome/file_fingerprint.h"
#include "platform/file_system.h"

namespace {

// The engine library below the framework's base directory.
constexpr char16_t kEngineRelativePath[] = u"dlp\\x86\\DispatchDB.dll";

// One log message per stretch of the fingerprint, in stretch order.
constexpr const char16_t* kQueryMessages[] = {
    u"fileName:%s, fileMd5_1K:%s, sentCount_1K:%d",
    u"fileName:%s, fileMd5_63K:%s, sentCount_63K:%d",
    u"fileName:%s, fileMd5_remain:%s, sentCount_63K:%d",
};

// 0 and -1 are the engine's answers for a fingerprint it does not let pass.
bool IsUsableCount(int32_t count) { return count != 0 && count != -1; }

bool EngineSignatureAccepted(const std::u16string& enginePath) {
  const SignatureServices& signatures = FrameworkSignatureServices();
  if (!signatures.settings || !signatures.verifier) return false;
  if (signatures.settings->SkipSignatureCheck()) return true;
  return signatures.verifier->VerifyFile(enginePath.c_str());
}

const char* DigestOrNull(const std::vector<std::string>& digests, size_t index) {
  return index < digests.size() ? digests[index].data() : nullptr;
}

uint32_t DigestLength(const std::vector<std::string>& digests, size_t index) {
  return index < digests.size() ? static_cast<uint32_t>(digests[index].size()) : 0;
}

}  // namespace

void CDlpPreventLeakageBiz::Init() {
  const std::u16string baseDirectory = FrameworkPath(kPathBaseDirectory);
  if (baseDirectory.empty()) return;
  const std::u16string enginePath = platform::PathCombine(baseDirectory, kEngineRelativePath);
  const bool accepted = EngineSignatureAccepted(enginePath);
  VORN_LOG(diag::kLevelInfo, u"CDlpPreventLeakageBiz::Init", u"CheckSign is:%s, dllpath:%s",
           accepted ? u"success" : u"fail", enginePath);
  if (!accepted) return;
  engine_ = platform::LoadLibraryAt(enginePath);
  if (engine_ != nullptr) sendCount_ = reinterpret_cast<GetSendCountFn>(platform::FindExport(engine_, "GetSendCount"));
}

// The stretches are digested one at a time, and each query carries the whole
// fingerprint so far: a file the engine does not know costs one head digest.
int32_t CDlpPreventLeakageBiz::DoProcess(const std::string& name, const uint8_t* content, size_t size) {
  if (size == 0 || sendCount_ == nullptr) return kFingerprintMayNotSend;
  const std::vector<FingerprintStretch> stretches = FingerprintStretches(size);
  std::vector<std::string> digests;
  for (const FingerprintStretch& stretch : stretches) {
    digests.push_back(FingerprintDigest(content + stretch.offset, stretch.length));
    const int32_t count =
        sendCount_(nullptr, 0, DigestOrNull(digests, 0), DigestLength(digests, 0), DigestOrNull(digests, 1),
                   DigestLength(digests, 1), DigestOrNull(digests, 2), DigestLength(digests, 2));
    VORN_LOG(diag::kLevelInfo, u"CDlpPreventLeakageBiz::DoProcess", kQueryMessages[digests.size() - 1],
             Cp936ToUtf16(name.c_str()), Cp936ToUtf16(digests.back().c_str()), count);
    if (!IsUsableCount(count)) return kFingerprintMayNotSend;
  }
  return kFingerprintMaySend;
}

void CDlpPreventLeakageBiz::Uninit() {
  if (engine_ == nullptr) return;
  platform::FreeLibrary(engine_);
  engine_ = nullptr;
  sendCount_ = nullptr;
}
