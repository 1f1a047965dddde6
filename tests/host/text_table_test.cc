// Table columns line up by what a terminal shows, not by bytes: wide East
// Asian characters take two columns, combining marks none.

#include "host/vorn_host/text_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/case_name.h"

namespace {

struct WidthCase {
  std::string title;
  std::string text;
  size_t width;
};

void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.title; }

class DisplayWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsTerminalColumns) {
  EXPECT_EQ(vorn_host::DisplayWidth(GetParam().text), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Texts, DisplayWidthTest,
                         testing::Values(WidthCase{"ascii", "notes.txt", 9},
                                         WidthCase{"latin and euro",
                                                   "\xC3\x9C"
                                                   "berweisung \xE2\x82\xAC.xlsx",
                                                   18},
                                         WidthCase{"chinese", "\xE6\x8A\xA5\xE5\x91\x8A.xlsx", 9},
                                         WidthCase{"combining mark", "e\xCC\x81t\xC3\xA9", 3},
                                         WidthCase{"not utf8",
                                                   "\xFF\xFE"
                                                   "ab",
                                                   4},
                                         WidthCase{"cut sequence", "ab\xE6\x8A", 4}),
                         [](const testing::TestParamInfo<WidthCase>& info) { return CaseName(info.param.title); });

// Cells after a wide name start in the same column as after a narrow one.
TEST(TextTableTest, AlignsCellsByDisplayWidth) {
  std::ostringstream out;
  vorn_host::TextTable table(out, {{"file", 12}, {"size"}});
  table.PrintRow({"\xE6\x8A\xA5\xE5\x91\x8A.xlsx", "5"});
  table.PrintRow({"plain.xlsx", "5"});
  EXPECT_EQ(out.str(), "\xE6\x8A\xA5\xE5\x91\x8A.xlsx     5\nplain.xlsx    5\n");
}

}  // namespace
