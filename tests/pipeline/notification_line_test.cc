// The user's notification line "<file name><message>\n" always fits its
// 1024-byte buffer with its line feed, and a cut never splits a character.

#include <gtest/gtest.h>

#include <string>

#include "pipeline/web_upload_biz.h"
#include "tests/support/case_name.h"

namespace {

constexpr size_t kLongestLine = kNotificationBufferSize - 1;  // without the NUL

bool IsWholeUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) return false;
    i += length;
  }
  return true;
}

TEST(NotificationLine, JoinsNameMessageAndLineFeed) {
  EXPECT_EQ(FormatNotificationLine("a.txt", ": not allowed"), "a.txt: not allowed\n");
  EXPECT_EQ(FormatNotificationLine("a.txt", ""), "a.txt\n");
}

// Text after a NUL is not part of the line, as with the "%s" directives.
TEST(NotificationLine, StopsAtAnEmbeddedNul) {
  EXPECT_EQ(FormatNotificationLine("a.txt", std::string(": no\0more", 9)), "a.txt: no\n");
}

struct LongCase {
  const char* what;
  size_t nameLength;
  std::string messageUnit;
  size_t messageUnits;
};

class LongNotificationLine : public testing::TestWithParam<LongCase> {};

// A line that does not fit is cut inside the message, at a character
// boundary, and still ends with its line feed.
TEST_P(LongNotificationLine, IsCutToTheBufferKeepingTheLineFeed) {
  const LongCase& c = GetParam();
  const std::string name(c.nameLength, 'n');
  std::string message;
  for (size_t i = 0; i < c.messageUnits; ++i) message += c.messageUnit;

  const std::string line = FormatNotificationLine(name, message);

  EXPECT_LE(line.size(), kLongestLine) << c.what;
  EXPECT_EQ(line.back(), '\n') << c.what;
  EXPECT_EQ(line.substr(0, std::min(name.size(), kLongestLine - 1)), name.substr(0, kLongestLine - 1)) << c.what;
  EXPECT_TRUE(IsWholeUtf8(line)) << c.what;
  if (c.nameLength + c.messageUnit.size() * c.messageUnits + 1 <= kLongestLine) {
    EXPECT_EQ(line, name + message + "\n") << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNotificationLine,
                         testing::Values(LongCase{"exactly fits", 22, "m", 1000},
                                         LongCase{"one byte too long", 23, "m", 1000},
                                         LongCase{"three-byte characters across the cut", 10, "\xE4\xB8\xAD", 400},
                                         LongCase{"name alone too long", 2000, "m", 10}),
                         [](const testing::TestParamInfo<LongCase>& info) { return CaseName(info.param.what); });

}  // namespace
