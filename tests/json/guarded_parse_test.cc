// The one parse of JSON from outside, as the white list, the QQ Mail
// announcement and the exported reader all take it.

#include "json/guarded_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace {

using namespace std::string_literals;

struct TextCase {
  const char* what;
  std::string text;
  bool parsed;
};

class ParseUntrustedJsonTest : public testing::TestWithParam<TextCase> {};

TEST_P(ParseUntrustedJsonTest, AcceptsOneStandardValue) {
  rapidjson::Document document;
  EXPECT_EQ(ParseUntrustedJson(document, GetParam().text), GetParam().parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseUntrustedJsonTest,
    testing::Values(TextCase{"object", R"({"a":[1,2]})", true}, TextCase{"surrounding whitespace", " \r\n[1] \t", true},
                    TextCase{"ends at a NUL", "[1]\0junk"s, true},
                    TextCase{"byte order mark", "\xEF\xBB\xBF[1]", false}, TextCase{"two values", "[1] [2]", false},
                    TextCase{"empty", "", false}, TextCase{"unterminated", R"({"a":)", false},
                    TextCase{"overflowing exponent", "[1e-2147483648]", false},
                    TextCase{"nine-digit exponent", "[1e-999999999]", true},
                    TextCase{"deep nesting", std::string(200000, '[') + std::string(200000, ']'), true}),
    [](const testing::TestParamInfo<TextCase>& info) { return CaseName(info.param.what); });

// The view's length bounds the read: bytes after it are never looked at.
TEST(ParseUntrustedJson, ReadsNoFurtherThanTheView) {
  const std::string text = "[1]] trailing";
  rapidjson::Document document;
  EXPECT_TRUE(ParseUntrustedJson(document, std::string_view(text).substr(0, 3)));
  EXPECT_FALSE(ParseUntrustedJson(document, text));
}

}  // namespace
