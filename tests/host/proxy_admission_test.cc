// Request admission through the proxy on a real socket: what the module is
// shown is what the upstream receives, byte for byte; fields only the
// framework may set never pass; heads servers could read differently and
// bodies on body-less methods are refused before anything is judged or
// forwarded.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "host/proxy/forward_proxy.h"
#include "proxy_test_support.h"

namespace vorn_proxy {
namespace {

using namespace testing_support;

// `{A}` in a case stands for the upstream's authority, 127.0.0.1:PORT.
std::string WithAuthority(std::string text, const std::string& authority) {
  for (size_t at = text.find("{A}"); at != std::string::npos; at = text.find("{A}", at)) text.replace(at, 3, authority);
  return text;
}

struct ForwardedCase {
  const char* name;
  std::string sent;
  std::string forwarded;  // what the module judges and the upstream receives
};

void PrintTo(const ForwardedCase& c, std::ostream* out) { *out << c.name; }

class AdmissionThroughProxyTest : public testing::Test {
 protected:
  void StartProxy(ProxyOptions options = ProxyOptions()) {
    options.listenPort = 0;
    proxy_ = std::make_unique<ForwardProxy>(options, judge_);
    std::string failure;
    ASSERT_TRUE(proxy_->Start(failure)) << failure;
  }
  std::string Authority() const { return "127.0.0.1:" + std::to_string(upstream_.Port()); }
  std::string Exchange(const std::string& text) const {
    return RawExchange(proxy_->Port(), WithAuthority(text, Authority()));
  }

  MarkerJudge judge_;
  TestUpstream upstream_;
  std::unique_ptr<ForwardProxy> proxy_;
};

class ForwardedRequestTest : public AdmissionThroughProxyTest, public testing::WithParamInterface<ForwardedCase> {};

// The upstream receives exactly the admitted request, and the module was
// shown exactly that.
TEST_P(ForwardedRequestTest, ReachesTheModuleAndTheUpstreamAlike) {
  StartProxy();
  const std::string answer = Exchange(GetParam().sent);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  const std::string forwarded = WithAuthority(GetParam().forwarded, Authority());
  EXPECT_EQ(upstream_.Requests(), std::vector<std::string>{forwarded});
  ASSERT_EQ(judge_.Judged().size(), 1u);
  EXPECT_EQ(judge_.Judged()[0].request, forwarded);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ForwardedRequestTest,
    testing::Values(
        ForwardedCase{
            "OriginFormTarget",
            "POST http://{A}/up?x=1 HTTP/1.1\r\nHost: {A}\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
            "POST /up?x=1 HTTP/1.1\r\nHost: {A}\r\nContent-Length: 3\r\n\r\nabc"},
        ForwardedCase{"HostAddedForHttp10", "GET http://{A}/page HTTP/1.0\r\n\r\n",
                      "GET /page HTTP/1.0\r\nHost: {A}\r\n\r\n"},
        ForwardedCase{"HopByHopFieldsRemoved",
                      "GET http://{A}/ HTTP/1.1\r\nHost: {A}\r\nProxy-Connection: keep-alive\r\n"
                      "Proxy-Authorization: Basic dTpw\r\nConnection: close, X-Hop\r\nX-Hop: 1\r\nX-End: 2\r\n\r\n",
                      "GET / HTTP/1.1\r\nHost: {A}\r\nX-End: 2\r\n\r\n"},
        ForwardedCase{"FrameworkHostFieldStripped",
                      "POST http://{A}/up HTTP/1.1\r\nX-EXHDR-REQUEST-HOST: white.test\r\nHost: {A}\r\n"
                      "x-exhdr-request-host: white.test\r\nContent-Length: 1\r\nConnection: close\r\n\r\nz",
                      "POST /up HTTP/1.1\r\nHost: {A}\r\nContent-Length: 1\r\n\r\nz"},
        ForwardedCase{"ContentLengthInPlainDecimal",
                      "PUT http://{A}/f HTTP/1.1\r\nHost: {A}\r\nContent-Length: 0010\r\nConnection: close\r\n\r\n"
                      "0123456789",
                      "PUT /f HTTP/1.1\r\nHost: {A}\r\nContent-Length: 10\r\n\r\n0123456789"},
        ForwardedCase{
            "ChunkSizesAndTrailersRewritten",
            "POST   http://{A}/c   HTTP/1.1\r\nHost: {A}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
            "\r\n004;ext=1\r\nabcd\r\n0\r\nContent-Length: 99\r\nX-EXHDR-REQUEST-HOST: w.test\r\nX-Sum: 7\r\n\r\n",
            "POST /c HTTP/1.1\r\nHost: {A}\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\nX-Sum: 7\r\n\r\n"}),
    [](const testing::TestParamInfo<ForwardedCase>& info) { return info.param.name; });

struct RefusedCase {
  const char* name;
  std::string sent;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedRequestTest : public AdmissionThroughProxyTest, public testing::WithParamInterface<RefusedCase> {};

// A refused request is answered 400 with Connection: close; neither it nor
// the upload behind it is judged or reaches the upstream.
TEST_P(RefusedRequestTest, IsAnswered400AndNeverForwarded) {
  StartProxy();
  const std::string answer = Exchange(GetParam().sent);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(judge_.Judged().empty());
  EXPECT_EQ(upstream_.Connections(), 0u);
}

// A multipart upload hidden in the body of a body-less method: an origin
// that skips such bodies would read it as a request of its own.
std::string HiddenUpload() {
  const std::string multipart = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\n" +
                                std::string(kForbiddenMarker) + "\r\n--b--\r\n";
  return "POST /upload HTTP/1.1\r\nHost: uploads.test\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: " +
         std::to_string(multipart.size()) + "\r\n\r\n" + multipart;
}

std::string BodylessWithHiddenUpload(const std::string& method) {
  return method + " http://{A}/ HTTP/1.1\r\nHost: {A}\r\nContent-Length: " + std::to_string(HiddenUpload().size()) +
         "\r\n\r\n" + HiddenUpload();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequestTest,
    testing::Values(
        RefusedCase{"TwoContentTypes",
                    "POST http://{A}/ HTTP/1.1\r\nHost: {A}\r\nContent-Type: text/plain\r\n"
                    "content-type: multipart/form-data; boundary=b\r\nContent-Length: 0\r\n\r\n"},
        RefusedCase{"ContentTypeList",
                    "POST http://{A}/ HTTP/1.1\r\nHost: {A}\r\nContent-Type: text/plain, image/png\r\n\r\n"},
        RefusedCase{"ContentTypeWithoutMediaType",
                    "POST http://{A}/ HTTP/1.1\r\nHost: {A}\r\nContent-Type: ;;\r\n\r\n"},
        RefusedCase{"TwoHostFields", "POST http://{A}/ HTTP/1.1\r\nHost: {A}\r\nhost: {A}\r\n\r\n"},
        RefusedCase{"TwoMailUploadFields",
                    "POST http://{A}/ HTTP/1.1\r\nHost: {A}\r\nMail-Upload-name: a\r\nMAIL-UPLOAD-NAME: b\r\n\r\n"},
        RefusedCase{
            "TwoContentDispositions",
            "POST http://{A}/ HTTP/1.1\r\nHost: {A}\r\nContent-Disposition: a\r\nContent-Disposition: b\r\n\r\n"},
        RefusedCase{
            "ConnectionDropsContentLength",
            "POST http://{A}/ HTTP/1.1\r\nHost: {A}\r\nConnection: Content-Length\r\nContent-Length: 3\r\n\r\nabc"},
        RefusedCase{"GetWithHiddenUpload", BodylessWithHiddenUpload("GET")},
        RefusedCase{"HeadWithHiddenUpload", BodylessWithHiddenUpload("HEAD")},
        RefusedCase{"OptionsWithHiddenUpload", BodylessWithHiddenUpload("OPTIONS")},
        RefusedCase{"TraceChunked",
                    "TRACE http://{A}/ HTTP/1.1\r\nHost: {A}\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\n\r\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// With [proxy] get_bodies = judge a GET body is judged like any body: the
// hidden upload is found and forbidden, a harmless one forwarded.
TEST_F(AdmissionThroughProxyTest, JudgesGetBodiesWhenAsked) {
  ProxyOptions options;
  options.admission.judgeBodylessMethodBodies = true;
  StartProxy(options);
  const std::string forbidden = Exchange(BodylessWithHiddenUpload("GET"));
  EXPECT_TRUE(forbidden.starts_with("HTTP/1.1 403 ")) << forbidden;
  const std::string allowed =
      Exchange("GET http://{A}/search HTTP/1.1\r\nHost: {A}\r\nContent-Length: 5\r\nConnection: close\r\n\r\nquery");
  EXPECT_TRUE(allowed.starts_with("HTTP/1.1 200 ")) << allowed;
  const std::string expected =
      WithAuthority("GET /search HTTP/1.1\r\nHost: {A}\r\nContent-Length: 5\r\n\r\nquery", Authority());
  EXPECT_EQ(upstream_.Requests(), std::vector<std::string>{expected});
  EXPECT_EQ(judge_.Judged().size(), 2u);
}

}  // namespace
}  // namespace vorn_proxy
