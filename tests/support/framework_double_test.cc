#include "tests/support/framework_double.h"

#include <gtest/gtest.h>

#include "platform/library.h"

namespace {

CreateTelvarObjectFn FactoryOf(const char* soname) {
  return reinterpret_cast<CreateTelvarObjectFn>(
      platform::FindExport(platform::FindLoadedModule(soname), "CreateTelvarObject"));
}

// Each double is found in the process by its soname once loaded, and its
// factory makes the objects it offers, except refused ones.
TEST(FrameworkDoubleTest, LoadedDoublesAreFoundBySonameAndCreateObjects) {
  EXPECT_EQ(platform::FindLoadedModule("module.base"), nullptr);
  ASSERT_TRUE(framework_double::LoadAll());
  FrameworkDoubleReset();

  CreateTelvarObjectFn moduleBase = FactoryOf("module.base");
  ASSERT_NE(moduleBase, nullptr);
  void* allocator = nullptr;
  EXPECT_EQ(moduleBase(&iid::kMemoryAllocator, &allocator), kResultOk);
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(FrameworkDouble()->liveObjects, 1);
  static_cast<IMemoryAllocator*>(allocator)->Release();
  EXPECT_EQ(FrameworkDouble()->liveObjects, 0);

  FrameworkDoubleRefuse(kDoubleModuleBase, &iid::kMemoryAllocator, true);
  void* refused = nullptr;
  moduleBase(&iid::kMemoryAllocator, &refused);
  EXPECT_EQ(refused, nullptr);

  void* locatorObject = nullptr;
  FactoryOf("TelvarBase.dll")(&iid::kModuleLocator, &locatorObject);
  auto* locator = static_cast<IModuleLocator*>(locatorObject);
  ASSERT_NE(locator, nullptr);
  EXPECT_EQ(locator->FindModule(u"module.zerivuze"), platform::FindLoadedModule("module.zerivuze"));
  EXPECT_EQ(locator->FindModule(u"module.unknown"), nullptr);
  locator->Release();

  const auto calls = framework_double::FactoryCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].created);
  EXPECT_FALSE(calls[1].created);
  EXPECT_EQ(calls[2].library, kDoubleTelvarBase);
}

}  // namespace
