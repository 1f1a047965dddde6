// The pass-through list: exact names and "*." domains, in any case, with
// or without a trailing dot, separated by commas or spaces.

#include <gtest/gtest.h>

#include "host/tls/host_patterns.h"
#include "tests/support/case_name.h"

namespace vorn_tls {
namespace {

struct PatternCase {
  const char* title;
  const char* host;
  bool passes;
};

class HostPatternsTest : public testing::TestWithParam<PatternCase> {};

TEST_P(HostPatternsTest, MatchesNamesAndSubdomainsOfWildcards) {
  const HostPatterns patterns = HostPatterns::Parse(" *.Bank.example,updates.example.com  pinned.test.,,");
  EXPECT_EQ(patterns.Matches(GetParam().host), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostPatternsTest,
                         testing::Values(PatternCase{"ExactName", "updates.example.com", true},
                                         PatternCase{"ExactNameOtherCase", "UPDATES.example.COM", true},
                                         PatternCase{"ExactNameTrailingDot", "updates.example.com.", true},
                                         PatternCase{"PatternWithTrailingDot", "pinned.test", true},
                                         PatternCase{"SubdomainOfExactName", "a.updates.example.com", false},
                                         PatternCase{"WildcardOneLabel", "www.bank.example", true},
                                         PatternCase{"WildcardTwoLabels", "a.b.bank.example", true},
                                         PatternCase{"WildcardDomainItself", "bank.example", false},
                                         PatternCase{"WildcardSuffixWithoutDot", "evilbank.example", false},
                                         PatternCase{"Unlisted", "uploads.example.test", false},
                                         PatternCase{"Empty", "", false}),
                         [](const testing::TestParamInfo<PatternCase>& info) { return CaseName(info.param.title); });

TEST(HostPatternsParseTest, EmptyTextPassesNothing) {
  EXPECT_TRUE(HostPatterns::Parse(" , ").Empty());
  EXPECT_FALSE(HostPatterns::Parse("*").Matches("a.test"));
}

}  // namespace
}  // namespace vorn_tls
