// Host names as requests carry them: the host of a Host value, and the
// domain rule settings name services by.

#include "text/host_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace {

struct AuthorityCase {
  const char* authority;
  const char* host;
};

class AuthorityHostTest : public testing::TestWithParam<AuthorityCase> {};

TEST_P(AuthorityHostTest, DropsThePortAndTheBrackets) {
  EXPECT_EQ(SplitAuthority(GetParam().authority).host, GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Values, AuthorityHostTest,
                         testing::Values(AuthorityCase{"files.example.com", "files.example.com"},
                                         AuthorityCase{"files.example.com:8443", "files.example.com"},
                                         AuthorityCase{"files.example.com:", "files.example.com"},
                                         AuthorityCase{"10.0.0.3:80", "10.0.0.3"},
                                         AuthorityCase{"[2001:db8::7]:8080", "2001:db8::7"},
                                         AuthorityCase{"[::1]", "::1"}, AuthorityCase{"[::1", "[::1"},
                                         AuthorityCase{"2001:db8::7", "2001:db8::7"}, AuthorityCase{"", ""}),
                         [](const testing::TestParamInfo<AuthorityCase>& info) {
                           return CaseName(std::string("of ") + info.param.authority);
                         });

class AuthorityPortTest : public testing::TestWithParam<AuthorityCase> {};

TEST_P(AuthorityPortTest, TakesTheTextAfterTheHost) {
  EXPECT_EQ(SplitAuthority(GetParam().authority).port, GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Values, AuthorityPortTest,
                         testing::Values(AuthorityCase{"files.example.com", ""},
                                         AuthorityCase{"files.example.com:8443", "8443"},
                                         AuthorityCase{"files.example.com:", ""},
                                         AuthorityCase{"[2001:db8::7]:8080", "8080"}, AuthorityCase{"[::1]", ""},
                                         AuthorityCase{"[::1]x", ""}, AuthorityCase{"2001:db8::7", ""}),
                         [](const testing::TestParamInfo<AuthorityCase>& info) {
                           return CaseName(std::string("of ") + info.param.authority);
                         });

struct DomainCase {
  const char* host;
  const char* domain;
  bool within;
};

class HostIsWithinDomainTest : public testing::TestWithParam<DomainCase> {};

TEST_P(HostIsWithinDomainTest, MatchesWholeNamesAndDotBoundedSuffixes) {
  EXPECT_EQ(HostIsWithinDomain(GetParam().host, GetParam().domain), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(Values, HostIsWithinDomainTest,
                         testing::Values(DomainCase{"mail.163.com", "mail.163.com", true},
                                         DomainCase{"upload.mail.163.com", "mail.163.com", true},
                                         DomainCase{"MAIL.163.com", "mail.163.COM", true},
                                         DomainCase{"evilmail.163.com", "mail.163.com", false},
                                         DomainCase{"mail.163.com.evil.test", "mail.163.com", false},
                                         DomainCase{"163.com", "mail.163.com", false},
                                         DomainCase{"127.0.0.3", "127.0.0.3", true},
                                         DomainCase{"127.0.0.30", "127.0.0.3", false},
                                         DomainCase{"127.0.0.3", "27.0.0.3", false},
                                         DomainCase{"mail.163.com", "", false}, DomainCase{"", "", false}),
                         [](const testing::TestParamInfo<DomainCase>& info) {
                           return CaseName(std::string(info.param.host) + " in " + info.param.domain);
                         });

}  // namespace
