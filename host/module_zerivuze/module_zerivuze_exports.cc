// module.zerivuze: the framework's signature services, configured from
// framework.ini when they are created; the verifier checks a file's detached
// signature against the root's public key.

#include "host/common/framework_root.h"
#include "host/common/ref_counted.h"
#include "host/module_zerivuze/engine_signature.h"
#include "platform/file_system.h"

namespace {

class SignatureSettings final : public SmartObject<ISignatureSettings> {
 public:
  SignatureSettings()
      : SmartObject(iid::kSignatureSettings), skip_(vorn_host::SkipSignatureCheckSetting(vorn_host::CurrentRoot())) {}
  int32_t Reserved3() override { return vorn_host::kResultNotImplemented; }
  int32_t Reserved4() override { return vorn_host::kResultNotImplemented; }
  int32_t Reserved5() override { return vorn_host::kResultNotImplemented; }
  int32_t Reserved6() override { return vorn_host::kResultNotImplemented; }
  int32_t Reserved7() override { return vorn_host::kResultNotImplemented; }
  int32_t Reserved8() override { return vorn_host::kResultNotImplemented; }
  int32_t Reserved9() override { return vorn_host::kResultNotImplemented; }
  int32_t Reserved10() override { return vorn_host::kResultNotImplemented; }
  bool SkipSignatureCheck() override { return skip_; }

 private:
  const bool skip_;
};

class SignatureVerifier final : public SmartObject<ISignatureVerifier> {
 public:
  SignatureVerifier()
      : SmartObject(iid::kSignatureVerifier), publicKey_(vorn_host::SigningKeys(vorn_host::CurrentRoot()).publicKey) {}
  int32_t Reserved3() override { return vorn_host::kResultNotImplemented; }
  // The module's paths keep '\' separators.
  bool VerifyFile(const char16_t* path) override {
    if (path == nullptr || *path == u'\0') return false;
    return vorn_host::VerifyFileSignature(platform::ToOsPath(path), publicKey_);
  }

 private:
  const std::string publicKey_;
};

constexpr vorn_host::ObjectFactory kFactories[] = {
    {&iid::kSignatureSettings, vorn_host::MakeObject<SignatureSettings>},
    {&iid::kSignatureVerifier, vorn_host::MakeObject<SignatureVerifier>},
};

}  // namespace

VORN_HOST_EXPORT int32_t CreateTelvarObject(const GUID* iid, void** out) {
  return vorn_host::CreateFromTable(kFactories, iid, out);
}
