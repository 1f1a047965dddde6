// Detached signatures of the engine and the module.zerivuze services that
// check them.

#include "host/module_zerivuze/engine_signature.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"
#include "platform/code_page.h"
#include "tests/host/host_test_support.h"

namespace {

namespace fs = std::filesystem;

template <typename T>
ObjectHolder<T> CreateZeriVuzeObject(const GUID& iid) {
  void* library = dlopen(VORN_FRAMEWORK_DIR "/module.zerivuze", RTLD_NOW | RTLD_LOCAL);
  auto factory = reinterpret_cast<CreateTelvarObjectFn>(library ? dlsym(library, "CreateTelvarObject") : nullptr);
  void* out = nullptr;
  if (factory) factory(&iid, &out);
  return ObjectHolder<T>::Adopt(static_cast<T*>(out));
}

class EngineSignatureTest : public testing::Test {
 protected:
  void SetUp() override { setenv("VORN_HOST_ROOT", root_.Path().c_str(), 1); }

  std::string Engine() const { return root_ / "base/dlp/x86/DispatchDB.dll"; }

  host_test::TempDir root_;
};

// A signature made with the root's key verifies; a changed file, a missing
// signature or another key pair's public key does not.
TEST_F(EngineSignatureTest, VerifiesOnlyTheSignedBytesWithTheMatchingKey) {
  const vorn_host::SigningKeyPaths keys{root_ / "keys/a.pub", root_ / "keys/a.key"};
  const vorn_host::SigningKeyPaths otherKeys{root_ / "keys/b.pub", root_ / "keys/b.key"};
  std::string error;
  ASSERT_TRUE(vorn_host::EnsureSigningKeys(keys, error)) << error;
  ASSERT_TRUE(vorn_host::EnsureSigningKeys(otherKeys, error)) << error;
  EXPECT_EQ(fs::status(keys.privateKey).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const std::string file = root_ / "library.so";
  host_test::WriteFile(file, "library bytes");
  ASSERT_TRUE(vorn_host::SignFile(file, keys.privateKey, error)) << error;
  EXPECT_EQ(fs::file_size(vorn_host::SignaturePath(file)), 64u);
  EXPECT_TRUE(vorn_host::VerifyFileSignature(file, keys.publicKey));
  EXPECT_FALSE(vorn_host::VerifyFileSignature(file, otherKeys.publicKey));
  EXPECT_FALSE(vorn_host::VerifyFileSignature(file, root_ / "keys/none.pub"));

  host_test::WriteFile(file, "library bytes!");
  EXPECT_FALSE(vorn_host::VerifyFileSignature(file, keys.publicKey));
  host_test::WriteFile(file, "library bytes");
  fs::remove(vorn_host::SignaturePath(file));
  EXPECT_FALSE(vorn_host::VerifyFileSignature(file, keys.publicKey));
}

// Signing the engine of a fresh root makes its keys; module.zerivuze then
// accepts the engine at the module's path, written with '\' separators, and
// a second signing keeps the keys.
TEST_F(EngineSignatureTest, SignEngineSetsUpAFreshRoot) {
  host_test::WriteFile(Engine(), "engine bytes");
  std::string error;
  ASSERT_TRUE(vorn_host::SignEngine(root_.Path(), error)) << error;
  const std::string publicKey = host_test::ReadFile(root_ / "keys/engine_signing.pub");
  EXPECT_NE(publicKey.find("BEGIN PUBLIC KEY"), std::string::npos);
  ASSERT_TRUE(vorn_host::SignEngine(root_.Path(), error)) << error;
  EXPECT_EQ(host_test::ReadFile(root_ / "keys/engine_signing.pub"), publicKey);

  const auto verifier = CreateZeriVuzeObject<ISignatureVerifier>(iid::kSignatureVerifier);
  ASSERT_TRUE(verifier);
  const std::u16string modulePath =
      platform::BytesToUtf16(platform::kCodePageUtf8, root_.Path() + "/base\\dlp\\x86\\DispatchDB.dll");
  EXPECT_TRUE(verifier->VerifyFile(modulePath.c_str()));
  EXPECT_FALSE(verifier->VerifyFile(u""));
  host_test::WriteFile(Engine(), "other engine");
  EXPECT_FALSE(verifier->VerifyFile(modulePath.c_str()));
}

// The signature check is on unless framework.ini switches it off.
TEST_F(EngineSignatureTest, SkipSignatureCheckFollowsTheSetting) {
  for (const auto& [settings, skip] : {std::pair{"", false}, std::pair{"[signature]\nskip_check=1\n", true},
                                       std::pair{"[signature]\nskip_check=0\n", false}}) {
    host_test::WriteFile(root_ / "framework.ini", settings);
    const auto signatureSettings = CreateZeriVuzeObject<ISignatureSettings>(iid::kSignatureSettings);
    ASSERT_TRUE(signatureSettings);
    EXPECT_EQ(signatureSettings->SkipSignatureCheck(), skip) << settings;
  }
}

}  // namespace
