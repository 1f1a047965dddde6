// TLS interception end to end: curl, trusting the root's exported CA,
// uploads through the proxy to a local HTTPS origin with a test CA of its
// own. Requests inside the tunnel are judged like plain ones, forbidden
// ones answered 403 inside TLS and never at the origin; an origin whose
// certificate is refused gets no request and the client a 502 page naming
// why; pass-through names are relayed unread; a broken hello is closed.

#include <gtest/gtest.h>

#include <memory>

#include "host/proxy/forward_proxy.h"
#include "host/proxy/intercepted_tunnel.h"
#include "host/tls/tls_interception.h"
#include "proxy_test_support.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"
#include "tls_test_support.h"

namespace vorn_proxy {
namespace {

using namespace testing_support;
using vorn_tls::testing_support::OriginCertificate;
using vorn_tls::testing_support::OriginPki;

class InterceptionTest : public testing::Test {
 protected:
  void SetUp() override {
    bool made = false;
    std::string error;
    ASSERT_TRUE(vorn_tls::MakeCertificateAuthority(root_.Path(), vorn_tls::CaCreation::kWhenMissing, made, error));
    const auto ca = vorn_tls::CertificateAuthority::Load(root_.Path(), error);
    ASSERT_TRUE(ca) << error;
    host_test::WriteFile(exportedCa_, ca->CertificatePem());
    host_test::WriteFile(originCa_, pki_.CaPem());
  }

  void StartOrigin(OriginCertificate kind = OriginCertificate::kValid) {
    origin_ = std::make_unique<TestUpstream>(ReplyFraming::kContentLength, pki_.Origin(kind));
  }

  void StartProxy(const std::string& passThrough = "", size_t leafCache = vorn_tls::kDefaultLeafCacheSize) {
    vorn_tls::TlsSettings settings;
    settings.intercept = true;
    settings.upstreamCaFile = originCa_;
    settings.passThrough = passThrough;
    settings.leafCacheSize = leafCache;
    std::string error;
    interception_ = vorn_tls::TlsInterception::Create(root_.Path(), settings, error);
    ASSERT_TRUE(interception_) << error;
    interceptor_ = std::make_unique<TlsInterceptor>(*interception_);
    ProxyOptions options;
    options.listenPort = 0;
    options.connectPorts = {origin_->Port()};
    options.tlsTunnels = interceptor_.get();
    proxy_ = std::make_unique<ForwardProxy>(options, judge_);
    ASSERT_TRUE(proxy_->Start(error)) << error;
  }

  std::string Url(const std::string& host = "127.0.0.1", const std::string& path = "/upload") const {
    return "https://" + host + ":" + std::to_string(origin_->Port()) + path;
  }
  // curl trusting `caFile` (by default the root's exported CA, as a user set it up).
  CurlRun Curl(const std::vector<std::string>& transfers, const std::string& caFile = "") const {
    std::vector<std::string> trusting;
    for (const std::string& transfer : transfers)
      trusting.push_back("--cacert " + (caFile.empty() ? exportedCa_ : caFile) + " " + transfer);
    return RunCurl(proxy_->Port(), trusting);
  }

  host_test::TempDir root_;
  const std::string exportedCa_ = root_ / "exported-ca.pem";
  const std::string originCa_ = root_ / "origin-ca.pem";
  OriginPki pki_;
  MarkerJudge judge_;
  std::unique_ptr<TestUpstream> origin_;
  std::unique_ptr<vorn_tls::TlsInterception> interception_;
  std::unique_ptr<TlsInterceptor> interceptor_;
  std::unique_ptr<ForwardProxy> proxy_;
  UploadFiles files_;
};

// With SNI (a name) and without (an address literal, which carries none).
const char* const kOriginHosts[] = {"localhost", "127.0.0.1"};

class InterceptedUploadTest : public InterceptionTest,
                              public testing::WithParamInterface<std::tuple<UploadCase, bool, const char*>> {};

// Each upload inside the tunnel is judged once, with the origin's address
// and port and the Host the client sent; allowed, it reaches the origin
// over TLS exactly as judged; forbidden, curl gets the 403 page inside TLS
// and the origin gets no request.
TEST_P(InterceptedUploadTest, ReachesTheOriginOnlyWhenAllowed) {
  const auto& [upload, forbidden, host] = GetParam();
  StartOrigin();
  StartProxy();
  const std::string content = FileContent(upload.size, forbidden);
  const CurlRun run = Curl({upload.arguments(files_.Write("figures.txt", content), Url(host))});
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const std::vector<JudgedRequest> judged = judge_.Judged();
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_NE(judged[0].request.find(content), std::string::npos);
  EXPECT_NE(judged[0].request.find("Host: " + std::string(host) + ":" + std::to_string(origin_->Port())),
            std::string::npos);
  EXPECT_EQ(judged[0].upstreamAddress, "127.0.0.1");
  EXPECT_EQ(judged[0].upstreamPort, origin_->Port());
  if (forbidden) {
    EXPECT_EQ(StatusCodes(run.output), std::vector<int>{403});
    EXPECT_NE(run.output.find(kEscapedNotification), std::string::npos) << run.output;
    EXPECT_TRUE(origin_->Requests().empty());
  } else {
    EXPECT_EQ(StatusCodes(run.output), std::vector<int>{200});
    EXPECT_NE(run.output.find(TestUpstream::kUpstreamBody), std::string::npos) << run.output;
    EXPECT_EQ(origin_->Requests(), std::vector<std::string>{judged[0].request});
  }
}

INSTANTIATE_TEST_SUITE_P(Curl, InterceptedUploadTest,
                         testing::Combine(testing::ValuesIn(kUploads), testing::Bool(),
                                          testing::ValuesIn(kOriginHosts)),
                         [](const testing::TestParamInfo<InterceptedUploadTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Forbidden" : "Allowed") +
                                  CaseName(std::get<2>(info.param));
                         });

// One tunnel carries several requests: four on one connection, each judged,
// a forbidden one in their midst answered without ending the tunnel; the
// allowed ones reach the origin over one TLS connection. The next tunnel's
// connection resumes that TLS session.
TEST_F(InterceptionTest, KeepsTheTunnelAliveAcrossRequests) {
  StartOrigin();
  StartProxy();
  const std::string allowed = files_.Write("allowed.txt", FileContent(5000, false));
  const std::string forbidden = files_.Write("forbidden.txt", FileContent(5000, true));
  const CurlRun run =
      Curl({"-F 'file=@" + allowed + "' " + Url("localhost", "/one"),
            "-X PUT --data-binary @" + forbidden + " " + Url("localhost", "/two"),
            "-H 'Transfer-Encoding: chunked' --data-binary @" + allowed + " " + Url("localhost", "/three"),
            Url("localhost", "/four")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), (std::vector<int>{200, 403, 200, 200}));
  EXPECT_EQ(NewConnections(run.output), (std::vector<int>{1, 0, 0, 0})) << run.output;
  EXPECT_EQ(judge_.Judged().size(), 4u);
  EXPECT_EQ(origin_->Requests().size(), 3u);
  // The tunnel's own, closed once the client was told it is open, and the
  // one its requests share.
  EXPECT_EQ(origin_->Connections(), 2u);
  EXPECT_EQ(origin_->ResumedHandshakes(), 0u);
  EXPECT_EQ(interception_->Leaves()->CachedCount(), 1u);

  EXPECT_EQ(StatusCodes(Curl({Url("localhost", "/five")}).output), std::vector<int>{200});
  EXPECT_EQ(origin_->Connections(), 4u);
  EXPECT_EQ(origin_->ResumedHandshakes(), 1u);
}

struct RefusedOriginCase {
  const char* title;
  OriginCertificate certificate;
  const char* reason;
};

class RefusedOriginTest : public InterceptionTest, public testing::WithParamInterface<RefusedOriginCase> {};

// An origin whose certificate does not verify gets no request; the client
// gets a 502 page that names the reason.
TEST_P(RefusedOriginTest, AnswersBadGatewayNamingTheReason) {
  StartOrigin(GetParam().certificate);
  StartProxy();
  const CurlRun run = Curl({"-X PUT --data-binary @" + files_.Write("a.txt", "fine") + " " + Url("localhost")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), std::vector<int>{502});
  EXPECT_NE(run.output.find("certificate was refused: " + std::string(GetParam().reason)), std::string::npos)
      << run.output;
  EXPECT_TRUE(origin_->Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, RefusedOriginTest,
    testing::Values(RefusedOriginCase{"WrongName", OriginCertificate::kWrongName, "hostname mismatch"},
                    RefusedOriginCase{"Expired", OriginCertificate::kExpired, "certificate has expired"},
                    RefusedOriginCase{"Untrusted", OriginCertificate::kUntrusted,
                                      "unable to get local issuer certificate"}),
    [](const testing::TestParamInfo<RefusedOriginCase>& info) { return CaseName(info.param.title); });

// A name on the pass-through list is relayed unread: the client meets the
// origin's own certificate, nothing is judged, and the tunnel is reported
// as not inspected; other names stay intercepted.
TEST_F(InterceptionTest, RelaysPassThroughNamesUnread) {
  StartOrigin();
  StartProxy("*.example.test, LOCALHOST");
  const CurlRun direct = Curl({Url("localhost", "/pinned")}, originCa_);
  ASSERT_EQ(direct.exitCode, 0) << direct.output;
  EXPECT_EQ(StatusCodes(direct.output), std::vector<int>{200});
  EXPECT_TRUE(judge_.Judged().empty());
  EXPECT_EQ(origin_->Requests().size(), 1u);
  EXPECT_EQ(judge_.UninspectedTunnels(1),
            std::vector<std::string>{"127.0.0.1 -> 127.0.0.1:" + std::to_string(origin_->Port())});
  EXPECT_EQ(judge_.Accounted().back().reason, "the server name is on the pass-through list");

  const CurlRun intercepted = Curl({Url("127.0.0.1", "/judged")}, originCa_);
  EXPECT_NE(intercepted.exitCode, 0) << "the proxy's leaf is not the origin's: " << intercepted.output;
  EXPECT_EQ(origin_->Requests().size(), 1u);
}

// A hello that is no TLS hello is closed unanswered.
TEST_F(InterceptionTest, ClosesATunnelWithABrokenHello) {
  StartOrigin();
  StartProxy();
  const std::string authority = "127.0.0.1:" + std::to_string(origin_->Port());
  const std::string answer =
      RawExchange(proxy_->Port(), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n" +
                                      std::string("\x16\x03\x01\x00\x04\x63\x00\x00\x00", 9));
  EXPECT_EQ(answer, "HTTP/1.1 200 Connection Established\r\n\r\n");
  EXPECT_TRUE(origin_->Requests().empty());
  EXPECT_TRUE(judge_.UninspectedTunnels().empty());
  // Accounted as a refused hello, naming why.
  const std::vector<AnsweredRequest> accounted = judge_.AccountedAtLeast(1);
  ASSERT_EQ(accounted.size(), 1u);
  EXPECT_EQ(OutcomeLabel(accounted[0].outcome), "tls_refused");
  EXPECT_EQ(accounted[0].reason, "the client's TLS hello is malformed");
}

// A renewed CA is taken by the running proxy: FollowCa sees the new files,
// the cache of the old CA's leaves is gone, and the next tunnel's leaf is
// signed by the new CA only: a client trusting the old one refuses it.
TEST_F(InterceptionTest, TakesARenewedCaForTheNextTunnels) {
  StartOrigin();
  StartProxy();
  ASSERT_EQ(Curl({Url("localhost", "/before")}).exitCode, 0);
  std::string message;
  EXPECT_EQ(interception_->FollowCa(message), vorn_tls::CaChange::kNone);

  bool made = false;
  std::string error;
  ASSERT_TRUE(vorn_tls::MakeCertificateAuthority(root_.Path(), vorn_tls::CaCreation::kReplace, made, error)) << error;
  const auto renewed = vorn_tls::CertificateAuthority::Load(root_.Path(), error);
  ASSERT_TRUE(renewed) << error;
  const std::string renewedCa = root_ / "renewed-ca.pem";
  host_test::WriteFile(renewedCa, renewed->CertificatePem());

  EXPECT_EQ(interception_->FollowCa(message), vorn_tls::CaChange::kLoaded) << message;
  EXPECT_NE(message.find("vorn-host CA"), std::string::npos) << message;
  EXPECT_EQ(interception_->Leaves()->CachedCount(), 0u);
  EXPECT_EQ(interception_->FollowCa(message), vorn_tls::CaChange::kNone);
  EXPECT_NE(Curl({Url("localhost", "/old")}).exitCode, 0) << "the old CA signs nothing any more";
  const CurlRun run = Curl({Url("localhost", "/new")}, renewedCa);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), std::vector<int>{200});

  // Files that cannot be loaded are refused and the CA in use stays.
  host_test::WriteFile(vorn_tls::CaFilesOf(root_.Path()).key, "not a key");
  EXPECT_EQ(interception_->FollowCa(message), vorn_tls::CaChange::kRefused);
  EXPECT_EQ(Curl({Url("localhost", "/still")}, renewedCa).exitCode, 0);
}

// The leaf cache keeps its bound while serving names beyond it.
TEST_F(InterceptionTest, LeafCacheStaysWithinItsBound) {
  StartOrigin();
  StartProxy("", 1);
  for (const char* host : {"localhost", "127.0.0.1", "localhost"}) {
    const CurlRun run = Curl({Url(host, "/page")});
    EXPECT_EQ(StatusCodes(run.output), std::vector<int>{200}) << host << run.output;
    EXPECT_EQ(interception_->Leaves()->CachedCount(), 1u);
  }
}

}  // namespace
}  // namespace vorn_proxy
