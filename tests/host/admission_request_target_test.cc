// Request targets: the server a forward-proxy request names, the origin
// form sent there, CONNECT's authority, and which Host fields name the
// same server (the module matches its white list on the Host field, the
// proxy connects to the target).

#include <gtest/gtest.h>

#include <string>

#include "host/admission/request_target.h"

namespace vorn_admission {
namespace {

struct TargetCase {
  const char* name;
  std::string target;
  bool accepted;
  std::string host = "";
  uint16_t port = 0;
  std::string originForm = "";
  TargetSchemes schemes = TargetSchemes::kHttp;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class AbsoluteTargetTest : public testing::TestWithParam<TargetCase> {};

// Each absolute target gives the server and origin form of the table, or
// is refused.
TEST_P(AbsoluteTargetTest, ReadsTheServerAndTheOriginForm) {
  const TargetCase& c = GetParam();
  Authority server;
  std::string originForm;
  ASSERT_EQ(ReadAbsoluteTarget(c.target, server, originForm, c.schemes), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(server.host, c.host);
  EXPECT_EQ(server.port, c.port);
  EXPECT_EQ(originForm, c.originForm);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AbsoluteTargetTest,
    testing::Values(TargetCase{"PathAndQuery", "http://upload.test/a/b?c=1&d", true, "upload.test", 80, "/a/b?c=1&d"},
                    TargetCase{"FragmentDropped", "http://upload.test/a#part", true, "upload.test", 80, "/a"},
                    TargetCase{"PortWithoutPath", "http://upload.test:8080", true, "upload.test", 8080, "/"},
                    TargetCase{"Address", "http://127.0.0.1:9000/f", true, "127.0.0.1", 9000, "/f"},
                    TargetCase{"Ipv6Literal", "http://[::1]:8080/x", true, "::1", 8080, "/x"},
                    TargetCase{"SchemeAndHostInCapitals", "HTTP://Upload.Test/x", true, "Upload.Test", 80, "/x"},
                    TargetCase{"OriginForm", "/up", false}, TargetCase{"HttpsScheme", "https://upload.test/up", false},
                    TargetCase{"PortZero", "http://upload.test:0/up", false},
                    // Read by a front end behind TLS interception only.
                    TargetCase{"HttpsWhereRead", "https://upload.test/up?x", true, "upload.test", 443, "/up?x",
                               TargetSchemes::kHttpAndHttps},
                    TargetCase{"HttpsWithPort", "HTTPS://upload.test:8443/", true, "upload.test", 8443, "/",
                               TargetSchemes::kHttpAndHttps},
                    TargetCase{"HttpStillRead", "http://upload.test/up", true, "upload.test", 80, "/up",
                               TargetSchemes::kHttpAndHttps},
                    TargetCase{"FtpNever", "ftp://upload.test/up", false, "", 0, "", TargetSchemes::kHttpAndHttps}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

class ConnectTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(ConnectTargetTest, ReadsHostAndPort) {
  const TargetCase& c = GetParam();
  Authority server;
  ASSERT_EQ(ReadConnectTarget(c.target, server), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(server.host, c.host);
  EXPECT_EQ(server.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Targets, ConnectTargetTest,
                         testing::Values(TargetCase{"NameAndPort", "upload.test:443", true, "upload.test", 443},
                                         TargetCase{"Ipv6Literal", "[::1]:8443", true, "::1", 8443},
                                         TargetCase{"WithoutPort", "upload.test", false},
                                         TargetCase{"AbsoluteUrl", "http://upload.test:443/", false}),
                         [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

struct HostCase {
  const char* name;
  std::string hostField;
  bool names;
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

class HostFieldTest : public testing::TestWithParam<HostCase> {};

// Against the server upload.test:80 and [::1]:8080.
TEST_P(HostFieldTest, NamesTheServerOrNot) {
  const HostCase& c = GetParam();
  const bool namesEither =
      HostFieldNames(c.hostField, Authority{"upload.test", 80}) || HostFieldNames(c.hostField, Authority{"::1", 8080});
  EXPECT_EQ(namesEither, c.names);
}

INSTANTIATE_TEST_SUITE_P(Fields, HostFieldTest,
                         testing::Values(HostCase{"NameAlone", "upload.test", true},
                                         HostCase{"NameInCapitalsWithDefaultPort", "Upload.TEST:80", true},
                                         HostCase{"EmptyPortIsTheDefault", "upload.test:", true},
                                         HostCase{"Ipv6WithPort", "[::1]:8080", true},
                                         HostCase{"AnotherServer", "evil.test", false},
                                         HostCase{"AnotherPort", "upload.test:81", false},
                                         HostCase{"PortNotANumber", "upload.test:8o", false},
                                         HostCase{"Empty", "", false}, HostCase{"UnclosedBracket", "[::1:8080", false}),
                         [](const testing::TestParamInfo<HostCase>& info) { return info.param.name; });

// Inside an intercepted TLS tunnel a Host field without a port names 443,
// https' default, as browsers send it.
TEST(HostFieldInsideTlsTest, MissingPortIsHttpsDefault) {
  const Authority server{"upload.test", kHttpsPort};
  EXPECT_TRUE(HostFieldNames("upload.test", server, kHttpsPort));
  EXPECT_TRUE(HostFieldNames("upload.test:443", server, kHttpsPort));
  EXPECT_FALSE(HostFieldNames("upload.test:80", server, kHttpsPort));
  EXPECT_FALSE(HostFieldNames("upload.test", server));
}

// Behind TLS interception a Host without a port names port 443 of an
// https target.
TEST(HostFieldTest, MissingPortIsTheSchemes) {
  EXPECT_EQ(SchemePort("https://upload.test/"), kHttpsPort);
  EXPECT_EQ(SchemePort("http://upload.test/"), kHttpPort);
  EXPECT_TRUE(HostFieldNames("upload.test", Authority{"upload.test", 443}, SchemePort("https://upload.test/")));
  EXPECT_FALSE(HostFieldNames("upload.test", Authority{"upload.test", 443}));
}

TEST(AuthorityTextTest, BracketsIpv6Literals) {
  EXPECT_EQ(AuthorityText(Authority{"upload.test", 80}), "upload.test:80");
  EXPECT_EQ(AuthorityText(Authority{"::1", 8080}), "[::1]:8080");
}

}  // namespace
}  // namespace vorn_admission
