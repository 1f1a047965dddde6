// Framework libraries that the host loads only after the module's first
// lookup and first conversion. One sequence, as the registry and the caches
// live once per process.

#include "framework/service_access.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/text_conversion.h"
#include "tests/support/framework_double.h"

namespace {

std::vector<GUID> TelvarBaseCalls() {
  std::vector<GUID> calls;
  for (const auto& call : framework_double::FactoryCalls())
    if (call.library == kDoubleTelvarBase) calls.push_back(call.iid);
  return calls;
}

// The registry fills itself at the first lookup after the library is loaded,
// recreates its four objects (releasing the old ones) until all four exist,
// and the conversions, whose service was sought once before, stay empty.
TEST(ServiceAccessLateTest, RegistryFillsAfterLoadAndConversionsStayEmpty) {
  EXPECT_EQ(Utf8ToUtf16("abc"), u"");
  EXPECT_EQ(ServiceModule(kModuleBase).handle, nullptr);

  FrameworkDoubleRefuse(kDoubleTelvarBase, &iid::kTelvarObject1, true);
  ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll"));
  ASSERT_TRUE(FrameworkDoubleLoad("module.base"));

  const std::vector<GUID> oneRound{iid::kModuleLocator, iid::kTelvarObject2, iid::kTelvarObject1, iid::kTelvarObject3};
  const ServiceModule found(kModuleBase);
  EXPECT_NE(found.handle, nullptr);
  EXPECT_NE(found.factory, nullptr);
  std::vector<GUID> expected = oneRound;
  EXPECT_EQ(TelvarBaseCalls(), expected);

  // Object 1 still missing: the next lookup makes all four again and the
  // objects of the first round are released.
  EXPECT_NE(ServiceModule(kModuleBase).handle, nullptr);
  expected.insert(expected.end(), oneRound.begin(), oneRound.end());
  EXPECT_EQ(TelvarBaseCalls(), expected);
  EXPECT_EQ(FrameworkDouble()->liveObjects, 3);

  FrameworkDoubleRefuse(kDoubleTelvarBase, &iid::kTelvarObject1, false);
  EXPECT_NE(ServiceModule(kModuleBase).handle, nullptr);
  EXPECT_NE(ServiceModule(kModuleBase).handle, nullptr);
  expected.insert(expected.end(), oneRound.begin(), oneRound.end());
  EXPECT_EQ(TelvarBaseCalls(), expected);
  EXPECT_EQ(FrameworkDouble()->liveObjects, 4);

  ASSERT_TRUE(FrameworkDoubleLoad("ZeriVuze.dll"));
  const ServiceModule afterZeriVuze(kModuleBase);
  const ServiceModule again(kModuleBase);
  EXPECT_EQ(FrameworkDouble()->liveObjects, 5);

  EXPECT_EQ(Utf8ToUtf16("abc"), u"");
  EXPECT_EQ(FrameworkDouble()->conversionCalls, 0u);
}

}  // namespace
