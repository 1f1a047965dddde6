// Framework service access in a process without any framework library:
// every lookup is empty, nothing is loaded and conversions give empty text.

#include "framework/service_access.h"

#include <gtest/gtest.h>

#include "framework/text_conversion.h"
#include "platform/library.h"

namespace {

// Lookups, cached interfaces and conversions all come back empty, and none of
// them loaded a framework library.
TEST(ServiceAccessAbsentTest, EverythingIsNullAndNothingIsLoaded) {
  for (const char16_t* name : {kModuleBase, kModuleZeriVuze, kModuleFrameworkExternal, kModulePopWinMgr}) {
    const ServiceModule module(name);
    EXPECT_EQ(module.handle, nullptr);
    EXPECT_EQ(module.factory, nullptr);
    EXPECT_EQ(GetInterface(module, iid::kMemoryAllocator), nullptr);
  }
  EXPECT_EQ(ConversionBaseService(), nullptr);
  EXPECT_EQ(FrameworkAllocator(), nullptr);
  EXPECT_FALSE(FrameworkSignatureServices().settings);
  EXPECT_FALSE(FrameworkSignatureServices().verifier);
  EXPECT_EQ(Cp936ToUtf16("\xD6\xD0"), u"");
  EXPECT_EQ(Utf16ToUtf8(u"abc"), "");

  for (const char* library : {"TelvarBase.dll", "ZeriVuze.dll", "module.base", "module.zerivuze"})
    EXPECT_EQ(platform::FindLoadedModule(library), nullptr) << library;
}

}  // namespace
