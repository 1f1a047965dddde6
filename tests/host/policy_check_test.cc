// The policy check refuses every file the module would read as something
// else than written (which, through the master switch's default, turns
// control off) and says where: line, column, key and what was expected. A
// sound file is accepted with every key the module reads, defaults filled in.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/datamonplugin/policy_check.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"

namespace {

using vorn_host::CheckPolicyText;
using vorn_host::PolicyProblem;

std::string Scope(const std::string& members) { return "{\n  \"client_management\": {\n" + members + "\n  }\n}\n"; }

struct RefusalCase {
  std::string title;
  std::string text;
  size_t line;
  size_t column;
  std::string key;
  std::string what;  // the start of the problem's text
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.title; }

class PolicyRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(PolicyRefusalTest, NamesThePlaceTheKeyAndWhatWasExpected) {
  const RefusalCase& c = GetParam();
  const std::optional<PolicyProblem> problem = CheckPolicyText(c.text, "policy.json");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->line, c.line);
  EXPECT_EQ(problem->column, c.column);
  EXPECT_EQ(problem->key, c.key);
  EXPECT_TRUE(problem->what.starts_with(c.what)) << problem->what;
  EXPECT_TRUE(problem->Describe().starts_with("policy.json:" + std::to_string(c.line) + ":")) << problem->Describe();
}

INSTANTIATE_TEST_SUITE_P(
    BrokenFiles, PolicyRefusalTest,
    testing::Values(
        RefusalCase{"not JSON", Scope("    \"net_protection.web_upload.enabled\": true,"), 4, 3, "", "not JSON"},
        RefusalCase{"empty", "", 1, 1, "", "not JSON"}, RefusalCase{"an array", "[1]", 1, 1, "", "not a JSON object"},
        RefusalCase{"no scope", "{\"other\": {}}", 1, 1, "client_management", "expected an object"},
        RefusalCase{"master switch as text", Scope("    \"net_protection.web_upload.enabled\": \"true\""), 3, 42,
                    "net_protection.web_upload.enabled", "expected true or false, found \"true\""},
        RefusalCase{"limit as text",
                    Scope("    \"net_protection.web_upload.enabled\": true,\n"
                          "    \"net_protection.web_upload.large_file.max_value\": \"1\""),
                    4, 55, "net_protection.web_upload.large_file.max_value", "expected a whole number of MiB"},
        RefusalCase{"negative limit", Scope("    \"net_protection.web_upload.large_file.max_value\": -1"), 3, 55,
                    "net_protection.web_upload.large_file.max_value", "expected a whole number of MiB"},
        RefusalCase{"permit of two", Scope("    \"net_protection.web_upload.large_file.permit\": 2"), 3, 52,
                    "net_protection.web_upload.large_file.permit", "expected true or false (or 1 or 0)"},
        RefusalCase{"white list as an object",
                    Scope("    \"net_protection.web_upload.white_list.list\": {\"url\": \"a.test\"}"), 3, 50,
                    "net_protection.web_upload.white_list.list", "expected an array"},
        RefusalCase{
            "white list entry without url",
            Scope("    \"net_protection.web_upload.white_list.list\": [{\"url\": \"a.test\"}, {\"type\": \"txt\"}]"), 3,
            50, "net_protection.web_upload.white_list.list", "entry 2 has no \"url\" text"},
        RefusalCase{"message as a number", Scope("    \"net_protection.web_upload.message\": 7"), 3, 42,
                    "net_protection.web_upload.message", "expected a text"},
        RefusalCase{"misspelt key", Scope("    \"net_protection.web_upload.enable\": true"), 3, 41,
                    "net_protection.web_upload.enable", "not a key the module reads"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return CaseName(info.param.title); });

// Keys of other features share the scope and are left alone; a permit may be
// written as a boolean; what is not written reads as its default.
TEST(PolicyCheckTest, AcceptsASoundFileWithDefaultsFilledIn) {
  std::vector<vorn_host::EffectiveSetting> effective;
  const std::optional<PolicyProblem> problem =
      CheckPolicyText(Scope("    \"net_protection.web_upload.enabled\": true,\n"
                            "    \"net_protection.web_upload.large_file.permit\": true,\n"
                            "    \"net_protection.other_feature.enabled\": \"yes\""),
                      "policy.json", &effective);
  ASSERT_FALSE(problem.has_value()) << problem->Describe();
  ASSERT_EQ(effective.size(), vorn_host::PolicyKeys().size());
  EXPECT_EQ(effective[0].value, "true");
  EXPECT_FALSE(effective[0].defaulted);
  EXPECT_EQ(effective[2].value, "50");
  EXPECT_TRUE(effective[2].defaulted);
  EXPECT_EQ(effective[3].value, "true");
}

// The file is named even when it cannot be read.
TEST(PolicyCheckTest, AMissingFileIsRefused) {
  host_test::TempDir directory;
  const std::optional<PolicyProblem> problem = vorn_host::CheckPolicyFile(directory / "none.json");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->Describe(), directory / "none.json" + ": cannot read: No such file or directory");
}

}  // namespace
