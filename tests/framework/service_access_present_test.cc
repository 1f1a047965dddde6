// Framework service access with the whole framework loaded before the first
// lookup. The registry and the cached interfaces live once per process, so
// these tests read the doubles' records as deltas and never reset them.

#include "framework/service_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/text_conversion.h"
#include "platform/library.h"
#include "tests/support/framework_double.h"

namespace {

class LoadedFramework : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(framework_double::LoadAll()); }
};
const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new LoadedFramework);

bool IsRegistryObject(const GUID& iid) {
  for (const GUID* member :
       {&iid::kTelvarObject1, &iid::kTelvarObject2, &iid::kTelvarObject3, &iid::kModuleLocator, &iid::kZeriVuzeObject})
    if (iid == *member) return true;
  return false;
}

std::vector<FrameworkDoubleFactoryCall> CallsSince(uint32_t first) {
  std::vector<FrameworkDoubleFactoryCall> calls;
  for (uint32_t i = first; i < FrameworkDoubleFactoryCallCount(); ++i) calls.push_back(FrameworkDoubleFactoryCallAt(i));
  return calls;
}

// The registry makes the ZeriVuze object, then the locator and objects 2, 1
// and 3, once: later lookups find everything present and create nothing.
TEST(ServiceAccessPresentTest, RegistryCreatesItsObjectsOnceInOrder) {
  const ServiceModule first(kModuleBase);
  const ServiceModule second(kModuleZeriVuze);

  std::vector<GUID> created;
  for (const auto& call : framework_double::FactoryCalls())
    if (IsRegistryObject(call.iid)) created.push_back(call.iid);
  const std::vector<GUID> expected{iid::kZeriVuzeObject, iid::kModuleLocator, iid::kTelvarObject2, iid::kTelvarObject1,
                                   iid::kTelvarObject3};
  EXPECT_EQ(created, expected);
}

// A lookup yields the handle of the loaded service module and its factory.
TEST(ServiceAccessPresentTest, LookupFindsLoadedServiceModule) {
  const ServiceModule module(kModuleBase);
  const platform::LibraryHandle loaded = platform::FindLoadedModule("module.base");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(module.handle, loaded);
  EXPECT_EQ(reinterpret_cast<void*>(module.factory), platform::FindExport(loaded, "CreateTelvarObject"));

  const int32_t liveBefore = FrameworkDouble()->liveObjects;
  {
    const ObjectHolder<IPathProvider> paths = GetInterfaceAs<IPathProvider>(module, iid::kPathProvider);
    EXPECT_TRUE(paths);
    EXPECT_EQ(FrameworkDouble()->liveObjects, liveBefore + 1);
  }
  EXPECT_EQ(FrameworkDouble()->liveObjects, liveBefore);
}

// A name the locator does not know gives null handles, and GetInterface then
// calls no factory at all.
TEST(ServiceAccessPresentTest, UnknownServiceModuleGivesNullWithoutFactoryCall) {
  const ServiceModule module(u"module.unknown");
  EXPECT_EQ(module.handle, nullptr);
  EXPECT_EQ(module.factory, nullptr);

  const uint32_t callsBefore = FrameworkDoubleFactoryCallCount();
  EXPECT_EQ(GetInterface(module, iid::kPathProvider), nullptr);
  EXPECT_EQ(FrameworkDoubleFactoryCallCount(), callsBefore);
}

// The allocator and the signature services are sought once and then kept;
// the two signature services are asked for in the order settings, verifier.
TEST(ServiceAccessPresentTest, CachedInterfacesAreCreatedOnce) {
  const uint32_t callsBefore = FrameworkDoubleFactoryCallCount();
  IMemoryAllocator* allocator = FrameworkAllocator();
  const SignatureServices& signature = FrameworkSignatureServices();
  ASSERT_NE(allocator, nullptr);
  EXPECT_TRUE(signature.settings);
  EXPECT_TRUE(signature.verifier);

  const uint32_t callsAfterFirstUse = FrameworkDoubleFactoryCallCount();
  EXPECT_EQ(FrameworkAllocator(), allocator);
  EXPECT_EQ(FrameworkSignatureServices().verifier.Get(), signature.verifier.Get());
  EXPECT_EQ(FrameworkDoubleFactoryCallCount(), callsAfterFirstUse);

  std::vector<GUID> signatureCalls;
  for (const auto& call : CallsSince(callsBefore))
    if (call.library == kDoubleModuleZeriVuze) signatureCalls.push_back(call.iid);
  if (!signatureCalls.empty()) {  // empty when an earlier test in this process made them
    const std::vector<GUID> expected{iid::kSignatureSettings, iid::kSignatureVerifier};
    EXPECT_EQ(signatureCalls, expected);
  }
}

// Lookups and conversions on several threads at once all succeed.
TEST(ServiceAccessPresentTest, ConcurrentLookupsAndConversions) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&failures] {
      for (int i = 0; i < 100; ++i) {
        if (ServiceModule(kModuleBase).factory == nullptr) ++failures;
        if (Utf16ToUtf8(u"\u4E2D") != "\xE4\xB8\xAD") ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
