// Built twice, once per active code page (VORN_ACP 936 and 65001); the
// expectations that depend on it pick the bytes of the running code page.

#include "text/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"

namespace {

using Strings = std::vector<std::string>;

// Text in the ANSI code page: the GBK bytes or the UTF-8 bytes.
std::string Ansi(const char* gbk, const char* utf8) {
  return platform::ActiveCodePage() == platform::kCodePageGbk ? gbk : utf8;
}

// The executable runs under the code page its registration names, so both
// code pages are really exercised.
TEST(ActiveCodePage, IsTheOneThisExecutableWasRegisteredWith) {
  EXPECT_EQ(platform::ActiveCodePage(), static_cast<uint32_t>(VORN_EXPECTED_ACP));
}

// Only ASCII letters have a case; lengths must match; a null literal never matches.
TEST(EqualsNoCase, ComparesAsciiLettersWithoutCase) {
  struct Case {
    std::string text;
    const char* literal;
    bool equal;
  };
  const Case cases[] = {
      {"content-TYPE", "Content-Type", true},
      {"", "", true},
      {"Host", "Hosts", false},
      {"Hosts", "Host", false},
      {std::string("Host\0x", 6), "Host", false},
      {"[", "{", false},        // differ by 0x20 but are not letters
      {"\xC4", "\xE4", false},  // bytes of 0x80 and above match only themselves
      {"\xC4\xE3", "\xC4\xE3", true},
      {"Host", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EqualsNoCase(c.text, c.literal), c.equal);
    if (c.literal != nullptr) {
      EXPECT_EQ(EqualsNoCase(c.text, std::string(c.literal)), c.equal) << "as a string";
    }
  }
}

// The boundary parameter is found by an exact-case prefix.
TEST(StartsWith, IsExactCase) {
  EXPECT_TRUE(StartsWith("boundary=abc", "boundary="));
  EXPECT_FALSE(StartsWith("Boundary=abc", "boundary="));
  EXPECT_FALSE(StartsWith("bound", "boundary="));
  EXPECT_TRUE(StartsWith("", ""));
}

// Blanks go from both ends, inner ones stay.
TEST(TrimChars, RemovesTheSetFromBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {" \r\t\nmultipart/form-data \n", "multipart/form-data"},
      {"a b", "a b"},
      {" \t ", ""},
      {"", ""},
  };
  for (auto [text, trimmed] : cases) {
    TrimChars(text, " \r\t\n");
    EXPECT_EQ(text, trimmed);
  }
}

// Tokens come one separator at a time; at the end the token is empty.
TEST(NextToken, WalksTheTextSeparatorBySeparator) {
  Tokenizer tokenizer{"a;b;;c"};
  Strings tokens;
  for (int i = 0; i < 5; ++i) tokens.push_back(NextToken(tokenizer, ';'));
  EXPECT_EQ(tokens, (Strings{"a", "b", "", "c", ""}));
  EXPECT_EQ(tokenizer.position, 6u);

  Tokenizer trailing{"text/plain;"};
  EXPECT_EQ(NextToken(trailing, ';'), "text/plain");
  EXPECT_EQ(NextToken(trailing, ';'), "");
}

// Empty tokens between separators count; an empty one after a final separator does not.
TEST(SplitByChar, KeepsInnerEmptyTokensAndDropsATrailingOne) {
  struct Case {
    std::string text;
    char separator;
    Strings tokens;
  };
  const Case cases[] = {
      {"a||b", '|', {"a", "", "b"}},
      {"|a", '|', {"", "a"}},
      {"a|", '|', {"a"}},
      {"|", '|', {""}},
      {"", '|', {}},
      {"&", '&', {""}},
      {"abc", '|', {"abc"}},
      {"10.0.0.1.", '.', {"10", "0", "0", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitByChar(c.text, c.separator), c.tokens);
  }
}

// Only A-Z change.
TEST(ToLowerAscii, LowersOnlyAsciiCapitals) {
  std::string text = "AbZ-@[\xC4\xE3";
  ToLowerAscii(text);
  EXPECT_EQ(text, "abz-@[\xC4\xE3");
}

// Malformed escapes are copied; the escape of 0xFF is never decoded.
TEST(UrlDecode, DecodesEscapesAndPlus) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41", "A"},         {"a+b", "a b"},   {"%E4%bd%a0", "\xE4\xBD\xA0"},
      {"%4", "%4"},         {"ab%", "ab%"},   {"%zz1", "%zz1"},
      {"%4g", "%4g"},       {"%%41", "%A"},   {"%ff", "%ff"},
      {"%FF%fF", "%FF%fF"}, {"%2541", "%41"}, {"a%00b", std::string("a\0b", 3)},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UrlDecode(text), decoded);
  }
}

// Percent escapes alone: '+' and the escape of 0xFF are what RFC 8187 values hold.
TEST(PercentDecode, DecodesEscapesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41", "A"}, {"a+b", "a+b"}, {"%ff", "\xFF"}, {"%4", "%4"}, {"ab%", "ab%"}, {"%zz1", "%zz1"}, {"%%41", "%A"},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PercentDecode(text), decoded);
  }
}

// Three- and four-byte sequences pass; two-byte ones, stray and cut-off bytes do not.
TEST(IsUtf8, AcceptsOnlySequencesOfThreeOrMoreBytes) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", true},
      {"\xF0\x9F\x98\x80", true},
      {"caf\xC3\xA9", false},
      {"\x80", false},
      {"a\xE4\xBD", false},
      {"\xE4\x41\xA0", false},
  };
  for (const auto& [bytes, utf8] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(IsUtf8(bytes.data(), bytes.size()), utf8);
  }
}

// Decoded UTF-8 becomes ANSI text; what fails the UTF-8 test keeps its decoded bytes.
TEST(DecodeUrlText, ConvertsDecodedUtf8ToTheAnsiCodePage) {
  const std::pair<std::string, std::string> cases[] = {
      {"%E4%BD%A0%E5%A5%BD.txt", Ansi("\xC4\xE3\xBA\xC3.txt", "\xE4\xBD\xA0\xE5\xA5\xBD.txt")},
      {"caf%C3%A9.txt", "caf\xC3\xA9.txt"},
      {"%E4%BD", "\xE4\xBD"},
      {"a+b%20c", "a b c"},
      {"/upload?x=1", "/upload?x=1"},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeUrlText(text), decoded);
  }
}

// References match exactly and whole; the numeric one only in its eight-byte shape.
TEST(HtmlEntityDecode, ReplacesTheKnownReferences) {
  const std::pair<std::string, std::string> cases[] = {
      {"a&amp;b", "a&b"},
      {"&&gt;", "&>"},
      {"x&gt", "x&gt"},
      {"&GT;", "&GT;"},
      {"&lt;&quot;&apos;&nbsp;&frasl;", "<\"' /"},
      {"&yen;&reg;", "\xA5\xAE"},
      {"2&times;3&divide;4", Ansi("2\xA1\xC1"
                                  "3\xA1\xC2"
                                  "4",
                                  "2\xC3\x97"
                                  "3\xC3\xB7"
                                  "4")},
      {"&#20320;.txt", Ansi("\xC4\xE3.txt", "\xE4\xBD\xA0.txt")},
      {"&#85856;", Ansi("\xC4\xE3", "\xE4\xBD\xA0")},  // 0x14F60: the low 16 bits are U+4F60
      {"&# 0065;", "A"},                               // read as atol reads it
      {"&#65;abcd", "&#65;abcd"},
      {"&#65;ab;", "A"},
      {"&#x4F60;", ""},
      {"&#00000;", ""},
      {"&#2032", "&#2032"},
      {"tail&", "tail&"},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(HtmlEntityDecode(text), decoded);
  }
}

// Decoding comes before the quotes and the leading separator are removed.
TEST(NormalizeFileName, DecodesAndStripsQuotesAndOneLeadingSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\"report.docx\"", "report.docx"},
      {"/report.docx", "report.docx"},
      {"\\report.docx", "report.docx"},
      {"//report.docx", "/report.docx"},
      {"%22report.docx%22", "report.docx"},
      {"&quot;a&amp;b.txt&quot;", "a&b.txt"},
      {"%26amp%3B", "&"},
      {"\"", ""},
      {"\"%E4%BD%A0%E5%A5%BD.doc\"", Ansi("\xC4\xE3\xBA\xC3.doc", "\xE4\xBD\xA0\xE5\xA5\xBD.doc")},
  };
  for (auto [name, normalised] : cases) {
    SCOPED_TRACE(name);
    NormalizeFileName(name);
    EXPECT_EQ(name, normalised);
  }
}

// Pieces are decoded before they are split at '='; the first key wins.
TEST(ParseQueryString, FillsDecodedPairsFirstKeyWinning) {
  struct Case {
    std::string url;
    QueryMap pairs;
  };
  const Case cases[] = {
      {"/up?a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}}},
      {"/up", {{"kept", "yes"}}},
      {"/up?flag&y=1&=v", {{"", "v"}, {"y", "1"}}},
      {"/up?k%3Dv=1", {{"k", "v=1"}}},
      {"/up?a=1%26b%3D2", {{"a", "1&b=2"}}},
      {"/up?kept=no", {{"kept", "yes"}}},
      {"/up?name=%E4%BD%A0", {{"name", Ansi("\xC4\xE3", "\xE4\xBD\xA0")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    QueryMap map;
    if (c.pairs.count("kept")) map["kept"] = "yes";
    ParseQueryString(c.url, map);
    EXPECT_EQ(map, c.pairs);
  }
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Short and long inputs (stack and heap paths) convert alike; edge inputs give empty text.
TEST(MultiByteToWideText, ConvertsFromTheNamedCodePage) {
  EXPECT_EQ(MultiByteToWideText(nullptr, -1, platform::kCodePageUtf8), u"");
  EXPECT_EQ(MultiByteToWideText("abc", 0, platform::kCodePageUtf8), u"");
  EXPECT_EQ(MultiByteToWideText("", -1, platform::kCodePageUtf8), u"");
  EXPECT_EQ(MultiByteToWideText("ab\0cd", -1, platform::kCodePageUtf8), u"ab");
  EXPECT_EQ(MultiByteToWideText("ab\0cd", 5, platform::kCodePageUtf8), std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(MultiByteToWideText("\xC4\xE3", 2, platform::kCodePageGbk), u"\u4F60");
  EXPECT_EQ(MultiByteToWideText("\xE4\xBD\xA0", 3, platform::kCodePageUtf8), u"\u4F60");
  EXPECT_EQ(MultiByteToWideText("\xFF"
                                "a",
                                2, platform::kCodePageUtf8),
            u"\uFFFD"
            "a");
  EXPECT_EQ(MultiByteToWideText("abc", 3, 4711), u"");

  const std::string ansiName = Ansi("\xC4\xE3", "\xE4\xBD\xA0");
  EXPECT_EQ(MultiByteToWideText(ansiName.c_str(), -1, platform::kActiveCodePage), u"\u4F60");
  for (const size_t characters : {39u, 40u, 200u}) {  // 117, 120 and 600 UTF-8 bytes
    SCOPED_TRACE(characters);
    const std::string text = Repeat("\xE4\xBD\xA0", characters);
    EXPECT_EQ(MultiByteToWideText(text.data(), static_cast<int32_t>(text.size()), platform::kCodePageUtf8),
              std::u16string(characters, u'\u4F60'));
  }
}

// The byte result ends at its first NUL; unmappable characters become '?'.
TEST(WideToMultiByteText, ConvertsToTheNamedCodePage) {
  EXPECT_EQ(WideToMultiByteText(nullptr, -1, platform::kCodePageUtf8), "");
  EXPECT_EQ(WideToMultiByteText(u"", -1, platform::kCodePageUtf8), "");
  EXPECT_EQ(WideToMultiByteText(u"\0ab", 3, platform::kCodePageUtf8), "");
  EXPECT_EQ(WideToMultiByteText(u"a\0b", 3, platform::kCodePageUtf8), "a");
  EXPECT_EQ(WideToMultiByteText(u"\u4F60\u597D", -1, platform::kCodePageGbk), "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(WideToMultiByteText(u"\u0E01", 1, platform::kCodePageGbk), "?");
  EXPECT_EQ(WideToMultiByteText(u"\u00E9", 1, platform::kActiveCodePage), Ansi("\xA8\xA6", "\xC3\xA9"));
  for (const size_t units : {119u, 120u, 300u}) {  // the stack buffer holds 119 units' worth
    SCOPED_TRACE(units);
    const std::u16string text(units, u'\u4F60');
    EXPECT_EQ(WideToMultiByteText(text.data(), static_cast<int32_t>(units), platform::kCodePageUtf8),
              Repeat("\xE4\xBD\xA0", units));
  }
}

// RFC 1321's test values, in upper case.
TEST(Md5Hex, WritesTheDigestInUpperCaseHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
  };
  for (const auto& [bytes, digest] : cases) EXPECT_EQ(Md5Hex(bytes.data(), bytes.size()), digest);
}

// atol's reading, held at the 64-bit range instead of overflowing.
TEST(LeadingDecimal, ReadsAsAtolReads) {
  const std::pair<const char*, int64_t> cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {" \t\n\v\f\r+17x", 17},
      {"-5 apples", -5},
      {"- 5", 0},
      {"+-5", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-99999999999999999999999", INT64_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingDecimal(text), value) << text;
  EXPECT_EQ(LeadingDecimal(std::string_view("12\0"
                                            "34",
                                            5)),
            12);
}

// No sign, no leading zeros, "0" for zero.
TEST(DecimalText, WritesUnsignedDecimal) {
  EXPECT_EQ(DecimalText(0), u"0");
  EXPECT_EQ(DecimalText(4242), u"4242");
  EXPECT_EQ(DecimalText(18446744073709551615ull), u"18446744073709551615");
}

}  // namespace
