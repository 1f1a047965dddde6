// Content-Type and Content-Disposition values are read as servers read them:
// parameter names without letter case, in any order, with whitespace around
// ';' and '=', quoted values with quoted-pairs; and malformed values are
// flagged rather than guessed at. Runs under VORN_ACP 936.

#include "parse/media_type.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"

namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct ValueCase {
  const char* title;
  std::string value;
  std::string type;
  Parameters parameters;  // name as written, value as read
  bool malformed = false;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.title; }

const ValueCase kValueCases[] = {
    {"media type alone", "text/plain", "text/plain", {}},
    {"empty value", "", "", {}},
    {"browser form",
     "multipart/form-data; boundary=----WebKitFormBoundaryX",
     "multipart/form-data",
     {{"boundary", "----WebKitFormBoundaryX"}}},
    {"no space after semicolon", "multipart/form-data;boundary=abc", "multipart/form-data", {{"boundary", "abc"}}},
    {"capital parameter name", "multipart/form-data; Boundary=abc", "multipart/form-data", {{"Boundary", "abc"}}},
    {"charset first",
     "multipart/form-data; charset=utf-8; boundary=abc",
     "multipart/form-data",
     {{"charset", "utf-8"}, {"boundary", "abc"}}},
    {"whitespace around semicolon and equals",
     " multipart/form-data \t;\t boundary = abc ; charset= utf-8 \r\n",
     "multipart/form-data",
     {{"boundary", "abc"}, {"charset", "utf-8"}}},
    {"quoted boundary as dotnet writes it",
     "multipart/form-data; boundary=\"a2c1-4f\"",
     "multipart/form-data",
     {{"boundary", "a2c1-4f"}}},
    {"quoted value holding separators",
     "multipart/form-data; boundary=\"a;b=c d\"",
     "multipart/form-data",
     {{"boundary", "a;b=c d"}}},
    {"quoted-pairs", "form-data; filename=\"a\\\"b\\\\c.txt\"", "form-data", {{"filename", "a\"b\\c.txt"}}},
    {"empty quoted value", "form-data; filename=\"\"", "form-data", {{"filename", ""}}},
    {"empty parameters", "text/plain;; charset=x;", "text/plain", {{"charset", "x"}}},
    {"disposition with file name first",
     "form-data; filename=\"plain.txt\"; name=\"upload\"",
     "form-data",
     {{"filename", "plain.txt"}, {"name", "upload"}}},
    {"file name then a decoy parameter",
     "form-data; filename=\"secret.bin\"; x=.txt",
     "form-data",
     {{"filename", "secret.bin"}, {"x", ".txt"}}},
    {"extended and plain file name",
     "attachment; filename*=UTF-8''a.txt; filename=b.txt",
     "attachment",
     {{"filename*", "UTF-8''a.txt"}, {"filename", "b.txt"}}},
    {"repeated name kept twice", "form-data; name=a; name=b", "form-data", {{"name", "a"}, {"name", "b"}}},
    {"unterminated quote", "form-data; filename=\"a.txt; name=x", "form-data", {{"filename", "a.txt; name=x"}}, true},
    {"text after the closing quote",
     "form-data; filename=\"a.txt\"x.exe; name=y",
     "form-data",
     {{"filename", "a.txt"}, {"name", "y"}},
     true},
    {"name without value", "form-data; filename; name=y", "form-data", {{"name", "y"}}, true},
    {"value without name", "form-data; =x; name=y", "form-data", {{"name", "y"}}, true},
    {"no semicolon before a parameter", "multipart/form-data boundary=abc", "multipart/form-data boundary=abc", {}},
    {"backslash at the end of an unterminated quote", "a/b; p=\"x\\", "a/b", {{"p", "x\\"}}, true},
};

class ParameterizedValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ParameterizedValueTest, ReadsTypeAndParameters) {
  const ValueCase& c = GetParam();
  const ParameterizedValue parsed = ParseParameterizedValue(c.value);
  EXPECT_EQ(parsed.type, c.type);
  Parameters read;
  for (const HeaderParameter& parameter : parsed.parameters)
    read.emplace_back(std::string(parameter.name), parameter.value);
  EXPECT_EQ(read, c.parameters);
  EXPECT_EQ(parsed.malformed, c.malformed);
}

INSTANTIATE_TEST_SUITE_P(Values, ParameterizedValueTest, testing::ValuesIn(kValueCases),
                         [](const auto& info) { return CaseName(info.param.title); });

TEST(ParameterizedValue, FindsNamesAndTypesWithoutLetterCase) {
  const ParameterizedValue parsed =
      ParseParameterizedValue("Multipart/Form-Data; CHARSET=x; BOUNDARY=\"b\"; boundary=c");
  EXPECT_TRUE(parsed.TypeIs("multipart/form-data"));
  EXPECT_FALSE(parsed.TypeIs("multipart/form"));
  EXPECT_TRUE(parsed.TopLevelTypeIs("multipart"));
  EXPECT_FALSE(parsed.TopLevelTypeIs("multi"));
  ASSERT_NE(parsed.Find("boundary"), nullptr);
  EXPECT_EQ(parsed.Find("boundary")->value, "b");  // the first of two
  EXPECT_EQ(parsed.Find("boundary")->written, "\"b\"");
  EXPECT_EQ(parsed.Find("name"), nullptr);
  EXPECT_FALSE(ParseParameterizedValue("multipart").TopLevelTypeIs("multipart"));
}

// Thousands of parameters are read in one pass; each is kept, none lost.
TEST(ParameterizedValue, ReadsThousandsOfParameters) {
  std::string value = "form-data";
  for (int i = 0; i < 5000; ++i) value += "; p" + std::to_string(i) + "=\"v\"";
  value += "; filename=\"last.bin\"";
  const ParameterizedValue parsed = ParseParameterizedValue(value);
  EXPECT_EQ(parsed.parameters.size(), 5001u);
  ASSERT_NE(parsed.Find("filename"), nullptr);
  EXPECT_EQ(parsed.Find("filename")->value, "last.bin");
  EXPECT_FALSE(parsed.malformed);
}

struct ExtendedCase {
  const char* title;
  std::string value;
  bool decoded;
  std::string text;  // in code page 936
};

void PrintTo(const ExtendedCase& c, std::ostream* os) { *os << c.title; }

const ExtendedCase kExtendedCases[] = {
    {"UTF-8 Chinese name", "UTF-8''%E4%BD%A0%E5%A5%BD.txt", true, "\xC4\xE3\xBA\xC3.txt"},
    {"charset in small letters with a language", "utf-8'zh'%E4%BD%A0.doc", true, "\xC4\xE3.doc"},
    {"ISO-8859-1", "ISO-8859-1''caf%E9.txt", true, "caf\xA8\xA6.txt"},
    {"plus stays a plus", "UTF-8''a+b.txt", true, "a+b.txt"},
    {"unknown charset keeps the bytes", "x-mac''%41%42.bin", true, "AB.bin"},
    {"bad escape kept", "UTF-8''a%zz.txt", true, "a%zz.txt"},
    {"no quotes", "a.txt", false, ""},
    {"one quote", "UTF-8'a.txt", false, ""},
};

class ExtendedValueTest : public testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedValueTest, DecodesToTheActiveCodePage) {
  const ExtendedCase& c = GetParam();
  std::string text;
  EXPECT_EQ(DecodeExtendedValue(c.value, text), c.decoded);
  if (c.decoded) {
    EXPECT_EQ(text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, ExtendedValueTest, testing::ValuesIn(kExtendedCases),
                         [](const auto& info) { return CaseName(info.param.title); });

}  // namespace
