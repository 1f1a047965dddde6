// Base64 as clients write it: both alphabets, padding optional, line breaks;
// what is not wholly base64 is refused, and decoding stops at its limit.

#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace {

struct Base64Case {
  const char* name;
  std::string text;
  bool wholly;
  std::string decoded;  // when wholly
};
void PrintTo(const Base64Case& c, std::ostream* out) { *out << c.name; }

const Base64Case kCases[] = {
    {"padded", "aGVsbG8=", true, "hello"},
    {"unpadded", "aGVsbG8", true, "hello"},
    {"two padding characters", "aGk=", true, "hi"},
    {"line breaks and spaces", "aGVs\r\nbG8g\n d29y bGQ=", true, "hello world"},
    {"standard alphabet", "+/+/", true, "\xFB\xFF\xBF"},
    {"URL-safe alphabet", "-_-_", true, "\xFB\xFF\xBF"},
    {"truncated by one character", "aGVsbG8gd", false, ""},
    {"character after padding", "aGk=aGk=", false, ""},
    {"three padding characters", "aGk===", false, ""},
    {"padding that does not complete a quantum", "aGVsbG8==", false, ""},
    {"other punctuation", "aGVs.bG8=", false, ""},
    {"only white space", " \r\n", false, ""},
    {"empty", "", false, ""},
};

class Base64Test : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, ReadsWhatClientsWrite) {
  const Base64Case& c = GetParam();
  EXPECT_EQ(IsWhollyBase64(c.text), c.wholly);
  const Base64Decoding decoding = DecodeBase64(c.text, 1024);
  if (!c.wholly) {
    EXPECT_EQ(decoding.status, Base64Status::kInvalid);
    return;
  }
  EXPECT_EQ(decoding.status, Base64Status::kComplete);
  EXPECT_EQ(std::string(decoding.bytes.begin(), decoding.bytes.end()), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64Test, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Base64Case>& info) { return CaseName(info.param.name); });

// Long text is read in steps of several characters: a mark anywhere in it,
// inside a step or on its edge, counts as it does in short text.
TEST(Base64LongTextTest, EveryPositionCounts) {
  const std::string text = "aGVsbG8gd29ybGQsIGhlbGxvIHdvcmxkLCBoZWxsbyB3b3JsZCwgaGVsbG8gd29y";  // 64 characters
  const Base64Decoding whole = DecodeBase64(text, 1024);
  ASSERT_EQ(whole.status, Base64Status::kComplete);
  for (size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    const std::string before = text.substr(0, at);
    const std::string after = text.substr(at);
    EXPECT_FALSE(IsWhollyBase64(before + "." + after));
    const Base64Decoding broken = DecodeBase64(before + "\r\n" + after, 1024);
    EXPECT_EQ(broken.status, Base64Status::kComplete);
    EXPECT_EQ(broken.bytes, whole.bytes);
    if (at + 2 < text.size()) {
      EXPECT_FALSE(IsWhollyBase64(before + "=" + after));
    }
  }
}

// Decoding past the limit keeps the first bytes and says so.
TEST(Base64LimitTest, StopsAtTheLimit) {
  const Base64Decoding decoding = DecodeBase64("aGVsbG8gd29ybGQ=", 5);
  EXPECT_EQ(decoding.status, Base64Status::kOverLimit);
  EXPECT_EQ(std::string(decoding.bytes.begin(), decoding.bytes.end()), "hello");
}

}  // namespace
