// framework.ini checked against the one table of known keys: a file
// `vorn-host init` writes is accepted, and every kind of mistake (a misspelt
// section or key, a value of the wrong kind, a line that is none, a key set
// twice) is refused at its line with the nearest known name; the readers
// take switches in the same grammar the check accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "host/common/framework_root.h"
#include "host/common/nearest_name.h"
#include "host/common/settings_table.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"

namespace vorn_host {
namespace {

TEST(SettingsTableTest, AcceptsWhatInitWritesAndAMissingFile) {
  host_test::TempDir root;
  EXPECT_EQ(CheckRootSettings(root.Path()), std::nullopt);
  host_test::WriteFile(root / kSettingsFileName, DefaultSettingsText());
  const std::optional<SettingsProblem> problem = CheckRootSettings(root.Path());
  EXPECT_EQ(problem, std::nullopt) << problem->Describe();
}

struct RefusedCase {
  const char* title;
  const char* text;
  size_t line;
  const char* what;  // a part of the message
};

class RefusedSettingsTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettingsTest, NamesTheFileTheLineAndWhatIsTaken) {
  host_test::TempDir root;
  const std::string path = root / kSettingsFileName;
  host_test::WriteFile(path, GetParam().text);
  const std::optional<SettingsProblem> problem = CheckSettingsFile(path);
  ASSERT_NE(problem, std::nullopt);
  EXPECT_EQ(problem->line, GetParam().line) << problem->Describe();
  EXPECT_NE(problem->what.find(GetParam().what), std::string::npos) << problem->Describe();
  EXPECT_TRUE(problem->Describe().starts_with(path + ":" + std::to_string(GetParam().line) + ": "))
      << problem->Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, RefusedSettingsTest,
    testing::Values(
        RefusedCase{"misspelt key", "[tls]\nintercpt=true\n", 2,
                    "[tls] intercpt: not a known key (did you mean intercept?)"},
        RefusedCase{"misspelt section", "; settings\n[tsl]\nintercept=true\n", 2,
                    "[tsl]: not a known section (did you mean tls?)"},
        RefusedCase{"unknown key far from any", "[tls]\ncolour=blue\n", 2,
                    "the keys of it are intercept, pass_through"},
        RefusedCase{"yes is no switch", "[tls]\nintercept = yes\n", 2, "takes true or false (or 1 or 0), not \"yes\""},
        RefusedCase{"on is no switch", "[popup]\nallowed=on\n", 2, "[popup] allowed takes true or false (or 1 or 0)"},
        RefusedCase{"count with a unit", "[proxy]\nmax_request_bytes=64M\n", 2, "takes a count"},
        RefusedCase{"negative count", "[tls]\nleaf_cache=-1\n", 2, "takes a count"},
        RefusedCase{"choice not offered", "[proxy]\nget_bodies=allow\n", 2, "takes judge|refuse"},
        RefusedCase{"key before any section", "intercept=true\n", 1, "a key before any [section]"},
        RefusedCase{"line without equals", "[tls]\nintercept\n", 2, "not a key = value line"},
        RefusedCase{"unclosed section", "[tls\nintercept=true\n", 1, "closing ]"},
        RefusedCase{"key set twice", "[tls]\nintercept=false\n\n[TLS]\nIntercept=true\n", 5,
                    "set twice (first on line 2"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return CaseName(info.param.title); });

TEST(SettingsTableTest, EveryReaderTakesTheSwitchGrammar) {
  host_test::TempDir root;
  for (const auto& [value, expected] : {std::pair{"true", true}, std::pair{"1", true}, std::pair{"false", false},
                                        std::pair{"0", false}, std::pair{"", true}}) {
    host_test::WriteFile(root / kSettingsFileName, std::string("[popup]\nallowed=") + value + "\n");
    EXPECT_EQ(LoadFrameworkSettings(root.Path()).popupAllowed, expected) << value;
    EXPECT_EQ(CheckRootSettings(root.Path()), std::nullopt) << value;
  }
}

TEST(SettingsTableTest, PlaceNamesTheLineThatSetsAKey) {
  host_test::TempDir root;
  const std::string path = root / kSettingsFileName;
  host_test::WriteFile(path, "[proxy]\n; the clients\nAllow = 10.0.0.0/8\n");
  EXPECT_EQ(SettingPlace(root.Path(), "proxy", "allow"), path + ":3");
  EXPECT_EQ(SettingPlace(root.Path(), "proxy", "max_connections"), path);
}

// Every key a reader in host/ takes by name is a line of the table, so that
// the check at start accepts what the readers read: literal keys of the
// readers, and the [proxy] keys of the proxy's options ('-' for '_').
TEST(SettingsTableTest, EveryKeyTheSourceReadsIsInTheTable) {
  const std::regex literal(
      R"re((?:FrameworkSetting|FrameworkPathSetting|FrameworkSwitch|SettingPlace)\(\s*[^,()]+(?:\(\))?(?:\.\w+)*,\s*"(\w+)",\s*"(\w+)")re");
  const std::regex proxyOption(R"re(settings\.(?:Value|Count|Seconds|Origin)\("([a-z-]+)")re");
  size_t keys = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(VORN_SOURCE_DIR) + "/host")) {
    if (entry.path().extension() != ".cc" && entry.path().extension() != ".h") continue;
    const std::string text = host_test::ReadFile(entry.path().string());
    for (std::sregex_iterator match(text.begin(), text.end(), literal), end; match != end; ++match, ++keys)
      EXPECT_NE(FindFrameworkKey((*match)[1].str(), (*match)[2].str()), nullptr)
          << entry.path() << " reads [" << (*match)[1] << "] " << (*match)[2] << ", which settings_table.cc lacks";
    for (std::sregex_iterator match(text.begin(), text.end(), proxyOption), end; match != end; ++match, ++keys) {
      std::string key = (*match)[1];
      std::replace(key.begin(), key.end(), '-', '_');
      EXPECT_NE(FindFrameworkKey("proxy", key), nullptr)
          << entry.path() << " reads [proxy] " << key << ", which settings_table.cc lacks";
    }
  }
  EXPECT_GT(keys, 20u);
}

TEST(NearestNameTest, OnlyATypingSlipAway) {
  const std::string_view names[] = {"intercept", "pass_through", "leaf_cache"};
  EXPECT_EQ(NearestName("intercpt", names), "intercept");
  EXPECT_EQ(NearestName("LEAF_CACHE", names), "leaf_cache");
  EXPECT_EQ(NearestName("colour", names), "");
}

}  // namespace
}  // namespace vorn_host
