// The UTF-16 printf formatter of log lines: directives, typed arguments that
// may be missing, and the bound on the output.

#include "diag/log_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string Format(const char16_t* format, const std::vector<diag::LogArg>& args) {
  const size_t needed = diag::FormatLogText(nullptr, 0, format, args);
  std::u16string out(needed + 1, u'#');
  EXPECT_EQ(diag::FormatLogText(out.data(), out.size(), format, args), needed);
  out.resize(needed);
  return out;
}

struct FormatCase {
  const char16_t* format;
  std::vector<diag::LogArg> args;
  const char16_t* expected;
};

// Each format with its arguments gives the expected text.
TEST(LogFormatTest, FormatsDirectives) {
  const std::u16string owned = u"owned";
  const FormatCase cases[] = {
      {u"plain text", {}, u"plain text"},
      {u"%d|%i", {int32_t{-42}, int32_t{7}}, u"-42|7"},
      {u"%u", {int32_t{-1}}, u"4294967295"},
      {u"%x %X", {uint32_t{0xBEEF}, uint32_t{0xBEEF}}, u"beef BEEF"},
      {u"%d", {int64_t{0x100000005}}, u"5"},  // without a 64-bit prefix only 32 bits count
      {u"%I64d %lld", {int64_t{-9000000000}, int64_t{9000000000}}, u"-9000000000 9000000000"},
      {u"%I64u %llu", {uint64_t{18446744073709551615u}, uint64_t{1}}, u"18446744073709551615 1"},
      {u"%ld", {int32_t{-3}}, u"-3"},
      {u"%s and %s", {u"text", owned}, u"text and owned"},
      {u"%s", {static_cast<const char16_t*>(nullptr)}, u"(null)"},
      {u"%c%c", {int32_t{u'\u4E2D'}, int32_t{u'!'}}, u"\u4E2D!"},
      {u"100%%", {}, u"100%"},
      {u"[%5d][%-5d][%05d][%+d][% d]",
       {int32_t{42}, int32_t{42}, int32_t{-42}, int32_t{42}, int32_t{42}},
       u"[   42][42   ][-0042][+42][ 42]"},
      {u"[%#x][%.3d][%6s][%.2s]", {uint32_t{255}, int32_t{7}, u"ab", u"abcdef"}, u"[0xff][007][    ab][ab]"},
      {u"missing %d and %s.", {}, u"missing 0 and ."},
      {u"wrong kinds %d %s", {u"text", int32_t{5}}, u"wrong kinds 0 "},
      {u"unknown %q stays", {int32_t{1}}, u"unknown %q stays"},
      {u"ends with %", {}, u"ends with %"},
      {u"true=%d", {true}, u"true=1"},
  };
  for (const FormatCase& c : cases)
    EXPECT_EQ(Format(c.format, c.args), c.expected)
        << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format));
}

// Output is cut to the capacity including the NUL, still terminated, and the
// result is the length the whole text needs.
TEST(LogFormatTest, CutsAtCapacityAndReportsFullLength) {
  const std::vector<diag::LogArg> args{u"efgh"};
  char16_t out[5] = {u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(diag::FormatLogText(out, 5, u"abcd%s", args), 8u);
  EXPECT_EQ(std::u16string(out), u"abcd");

  char16_t untouched = u'#';
  EXPECT_EQ(diag::FormatLogText(&untouched, 0, u"abc", {}), 3u);
  EXPECT_EQ(untouched, u'#');
}

}  // namespace
