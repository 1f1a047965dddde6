// The framework text conversions over the base service of "TelvarBase.dll":
// results, the conversion record passed and where the output buffer lies.

#include "framework/text_conversion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/service_access.h"
#include "tests/support/framework_double.h"

namespace {

class LoadedFramework : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll")); }
};
const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new LoadedFramework);

// "中" in code page 936 and in UTF-8.
constexpr char kChineseCp936[] = "\xD6\xD0";
constexpr char kChineseUtf8[] = "\xE4\xB8\xAD";
constexpr char16_t kChineseUtf16[] = u"\u4E2D";

// Each conversion gives the expected text, names its code page and passes the
// capacity of its direction.
TEST(TextConversionTest, ConvertsWithItsCodePageAndCapacity) {
  const ConversionRecord& record = FrameworkDouble()->lastConversion;

  EXPECT_EQ(Cp936ToUtf16(kChineseCp936), kChineseUtf16);
  EXPECT_EQ(record.codePage, 936u);
  EXPECT_EQ(record.sourceLength, 2u);
  EXPECT_EQ(record.capacity, 2u * 2 + 4);

  EXPECT_EQ(Utf8ToUtf16(kChineseUtf8), kChineseUtf16);
  EXPECT_EQ(record.codePage, 65001u);
  EXPECT_EQ(record.capacity, 2u * 3 + 4);

  EXPECT_EQ(Utf16ToCp936(kChineseUtf16), kChineseCp936);
  EXPECT_EQ(record.codePage, 936u);
  EXPECT_EQ(record.sourceLength, 1u);
  EXPECT_EQ(record.capacity, 4u);

  EXPECT_EQ(Utf16ToUtf8(kChineseUtf16), kChineseUtf8);
  EXPECT_EQ(record.codePage, 65001u);
  EXPECT_EQ(record.reserved, 0u);

  EXPECT_EQ(Utf8ToCp936(kChineseUtf8), kChineseCp936);
}

// Null and empty input give empty text without calling the service.
TEST(TextConversionTest, EmptyInputMakesNoServiceCall) {
  const uint32_t before = FrameworkDouble()->conversionCalls;
  EXPECT_EQ(Cp936ToUtf16(""), u"");
  EXPECT_EQ(Utf8ToUtf16(nullptr), u"");
  EXPECT_EQ(Utf16ToUtf8(u""), "");
  EXPECT_EQ(Utf16ToCp936(nullptr), "");
  EXPECT_EQ(FrameworkDouble()->conversionCalls, before);
}

// The call holds its own reference on the shared service, given back after.
TEST(TextConversionTest, HoldsReferenceOnServiceForTheCall) {
  EXPECT_EQ(Utf16ToUtf8(u"abc"), "abc");
  IBaseService* service = ConversionBaseService();
  ASSERT_NE(service, nullptr);
  service->AddRef();
  const uint32_t referencesAfter = service->Release();
  EXPECT_EQ(FrameworkDouble()->lastInvokeReferences, referencesAfter + 1);
}

struct BufferCase {
  const char* name;
  bool towardsUtf16;
  size_t inputLength;
  uint32_t capacity;
  bool onStack;
};
void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class TextConversionBufferTest : public testing::TestWithParam<BufferCase> {};

// Outputs up to 2048 UTF-16 units or 4096 bytes use the stack, longer ones
// the heap, and the whole text comes back either way.
TEST_P(TextConversionBufferTest, PicksBufferByCapacity) {
  const BufferCase& c = GetParam();
  if (c.towardsUtf16) {
    const std::string input(c.inputLength, 'a');
    EXPECT_EQ(Utf8ToUtf16(input.c_str()), std::u16string(c.inputLength, u'a'));
  } else {
    const std::u16string input(c.inputLength, u'a');
    EXPECT_EQ(Utf16ToUtf8(input.c_str()), std::string(c.inputLength, 'a'));
  }
  EXPECT_EQ(FrameworkDouble()->lastConversion.capacity, c.capacity);
  EXPECT_EQ(FrameworkDouble()->lastOutputOnStack, c.onStack);
}

INSTANTIATE_TEST_SUITE_P(Capacities, TextConversionBufferTest,
                         testing::Values(BufferCase{"Utf16Fits", true, 1022, 2048, true},
                                         BufferCase{"Utf16TooLong", true, 1023, 2050, false},
                                         BufferCase{"BytesFit", false, 1024, 4096, true},
                                         BufferCase{"BytesTooLong", false, 1025, 4100, false},
                                         BufferCase{"Bytes2000Units", false, 2000, 8000, false}),
                         [](const testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

}  // namespace
