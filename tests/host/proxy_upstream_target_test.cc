// ReadUpstreamTarget: the upstream a forward-proxy request names, the
// origin form sent there, and the requests refused because their target
// and their Host field disagree (the module matches its white list on the
// Host field, the proxy connects to the target).

#include <gtest/gtest.h>

#include <string>

#include "host/proxy/upstream_target.h"

namespace vorn_proxy {
namespace {

struct TargetCase {
  const char* name;
  std::string requestLine;
  std::string hostField;  // empty: no Host field
  bool accepted;
  std::string host = "";
  uint16_t port = 0;
  std::string originForm = "";
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class UpstreamTargetTest : public testing::TestWithParam<TargetCase> {};

// Each request line and Host field gives the upstream and origin form of
// the table, or is refused.
TEST_P(UpstreamTargetTest, ReadsTheUpstreamFromTheTarget) {
  const TargetCase& c = GetParam();
  RequestFramer framer(1024);
  const std::string host = c.hostField.empty() ? "" : "Host: " + c.hostField + "\r\n";
  ASSERT_EQ(framer.Feed(c.requestLine + "\r\n" + host + "\r\n"), Framing::kComplete);
  UpstreamTarget upstream;
  ASSERT_EQ(ReadUpstreamTarget(framer.Head(), framer.Target(), upstream), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(upstream.host, c.host);
  EXPECT_EQ(upstream.port, c.port);
  EXPECT_EQ(upstream.originForm, c.originForm);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, UpstreamTargetTest,
    testing::Values(
        TargetCase{"PathAndQuery", "POST http://upload.test/a/b?c=1&d HTTP/1.1", "upload.test", true, "upload.test", 80,
                   "/a/b?c=1&d"},
        TargetCase{"FragmentDropped", "GET http://upload.test/a#part HTTP/1.1", "upload.test", true, "upload.test", 80,
                   "/a"},
        TargetCase{"PortWithoutPath", "GET http://upload.test:8080 HTTP/1.1", "upload.test:8080", true, "upload.test",
                   8080, "/"},
        TargetCase{"Address", "PUT http://127.0.0.1:9000/f HTTP/1.1", "127.0.0.1:9000", true, "127.0.0.1", 9000, "/f"},
        TargetCase{"Ipv6Literal", "GET http://[::1]:8080/x HTTP/1.1", "[::1]:8080", true, "::1", 8080, "/x"},
        TargetCase{"SchemeAndHostInCapitals", "GET HTTP://Upload.Test/x HTTP/1.1", "upload.TEST:80", true,
                   "Upload.Test", 80, "/x"},
        TargetCase{"Http10WithoutHost", "GET http://upload.test/x HTTP/1.0", "", true, "upload.test", 80, "/x"},
        TargetCase{"Connect", "CONNECT upload.test:443 HTTP/1.1", "upload.test:443", true, "upload.test", 443, ""},
        TargetCase{"HostNamesAnotherServer", "POST http://evil.test/up HTTP/1.1", "upload.test", false},
        TargetCase{"HostNamesAnotherPort", "POST http://upload.test:81/up HTTP/1.1", "upload.test", false},
        TargetCase{"Http11WithoutHost", "POST http://upload.test/up HTTP/1.1", "", false},
        TargetCase{"OriginForm", "POST /up HTTP/1.1", "upload.test", false},
        TargetCase{"HttpsScheme", "POST https://upload.test/up HTTP/1.1", "upload.test", false},
        TargetCase{"PortZero", "POST http://upload.test:0/up HTTP/1.1", "upload.test:0", false},
        TargetCase{"ConnectWithoutPort", "CONNECT upload.test HTTP/1.1", "upload.test", false}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorn_proxy
