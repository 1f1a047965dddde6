// Request admission: which header sections are refused before anything of
// them is judged or forwarded, and the head every admitted one is judged
// and forwarded with (origin-form target, Host first, hop-by-hop and
// framework-only fields gone, framing written in one canonical form).

#include <gtest/gtest.h>

#include <string>

#include "host/admission/admission.h"
#include "host/admission/canonical_body.h"

namespace vorn_admission {
namespace {

const std::string kPostLine = "POST http://upload.test/up HTTP/1.1\r\n";
const std::string kHost = "Host: upload.test\r\n";

AdmissionRules InTunnelTo(const std::string& host, uint16_t port) {
  AdmissionRules rules;
  rules.tunnel = Authority{host, port};
  return rules;
}

struct AdmittedCase {
  const char* name;
  std::string section;
  std::string head;  // as judged and forwarded
  AdmissionRules rules = {};
};

void PrintTo(const AdmittedCase& c, std::ostream* out) { *out << c.name; }

class AdmittedHeadTest : public testing::TestWithParam<AdmittedCase> {};

TEST_P(AdmittedHeadTest, IsWrittenInCanonicalForm) {
  const AdmittedCase& c = GetParam();
  AdmittedRequest admitted;
  const Refusal refusal = AdmitHeaderSection(c.section, c.rules, admitted);
  ASSERT_FALSE(refusal.Refused()) << refusal.status << " " << refusal.reason;
  EXPECT_EQ(admitted.head, c.head);
  // The target offsets point at the origin form in the written head.
  EXPECT_EQ(admitted.head.substr(admitted.targetOffset, admitted.targetLength).front(), '/');
}

INSTANTIATE_TEST_SUITE_P(
    Heads, AdmittedHeadTest,
    testing::Values(
        AdmittedCase{"AbsoluteTargetBecomesOriginForm",
                     "PUT http://upload.test:8080/a/b?c=1 HTTP/1.1\r\nHost: upload.test:8080\r\n\r\n",
                     "PUT /a/b?c=1 HTTP/1.1\r\nHost: upload.test:8080\r\n\r\n"},
        AdmittedCase{"Http10WithoutHostGetsTheTargetsServer", "GET http://upload.test/x HTTP/1.0\r\n\r\n",
                     "GET /x HTTP/1.0\r\nHost: upload.test\r\n\r\n"},
        AdmittedCase{"Http10WithoutHostOnAnotherPort", "GET http://[::1]:81/x HTTP/1.0\r\n\r\n",
                     "GET /x HTTP/1.0\r\nHost: [::1]:81\r\n\r\n"},
        AdmittedCase{"HostWrittenFirst", kPostLine + "X-A: 1\r\nhost: upload.test\r\nX-B: 2\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
        AdmittedCase{"HopByHopFieldsRemoved",
                     kPostLine + kHost +
                         "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic dTpw\r\nKeep-Alive: 5\r\n"
                         "Connection: close, X-Trace\r\nx-trace: 1\r\nX-Kept: 2\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\nX-Kept: 2\r\n\r\n"},
        AdmittedCase{"FrameworkOnlyFieldRemovedInAnyCase",
                     kPostLine + kHost + "X-EXHDR-REQUEST-HOST: white.test\r\nx-Exhdr-Request-Host: white.test\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\n\r\n"},
        AdmittedCase{"ContentLengthWithoutLeadingZeros", kPostLine + kHost + "content-length: 010000\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 10000\r\n\r\n"},
        AdmittedCase{"TransferEncodingWrittenOneWay", kPostLine + kHost + "transfer-encoding:   Chunked \r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\nTransfer-Encoding: chunked\r\n\r\n"},
        AdmittedCase{"OneSpaceInTheRequestLine", "POST   http://upload.test/up  HTTP/1.1\r\n" + kHost + "\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\n\r\n"},
        AdmittedCase{"FieldValuesTrimmedAndEmptyOnesKept", kPostLine + kHost + "X-A:\t v \t\r\nX-Empty:\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\nX-A: v\r\nX-Empty:\r\n\r\n"},
        AdmittedCase{"ContentTypeWithQuotedComma",
                     kPostLine + kHost + "Content-Type: multipart/form-data; boundary=\"a,b\" ; x=1\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test\r\nContent-Type: multipart/form-data; "
                     "boundary=\"a,b\" ; x=1\r\n\r\n"},
        AdmittedCase{"GetWithEmptyBody", "GET http://upload.test/ HTTP/1.1\r\n" + kHost + "Content-Length: 0\r\n\r\n",
                     "GET / HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 0\r\n\r\n"},
        AdmittedCase{"GetBodyWhenBodiesAreJudged",
                     "GET http://upload.test/ HTTP/1.1\r\n" + kHost + "Content-Length: 4\r\n\r\n",
                     "GET / HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 4\r\n\r\n", AdmissionRules{true, {}}},
        AdmittedCase{"OriginFormInsideATunnel", "POST /up HTTP/1.1\r\nHost: upload.test:443\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test:443\r\n\r\n", InTunnelTo("upload.test", 443)},
        AdmittedCase{"AbsoluteFormInsideATunnelToItsServer",
                     "POST http://upload.test:8080/up HTTP/1.1\r\nHost: upload.test:8080\r\n\r\n",
                     "POST /up HTTP/1.1\r\nHost: upload.test:8080\r\n\r\n", InTunnelTo("upload.test", 8080)}),
    [](const testing::TestParamInfo<AdmittedCase>& info) { return info.param.name; });

struct RefusedCase {
  const char* name;
  std::string section;
  AdmissionRules rules = {};
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedHeadTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHeadTest, IsAnswered400WithAReason) {
  const RefusedCase& c = GetParam();
  AdmittedRequest admitted;
  const Refusal refusal = AdmitHeaderSection(c.section, c.rules, admitted);
  EXPECT_EQ(refusal.status, kStatusBadRequest);
  EXPECT_FALSE(refusal.reason.empty());
}

const std::string kGetLine = "GET http://upload.test/ HTTP/1.1\r\n";

INSTANTIATE_TEST_SUITE_P(
    SingletonFields, RefusedHeadTest,
    testing::Values(
        RefusedCase{"TwoContentTypes",
                    kPostLine + kHost + "Content-Type: text/plain\r\nContent-Type: image/png\r\n\r\n"},
        RefusedCase{"TwoContentTypesInOtherCases",
                    kPostLine + kHost + "Content-Type: text/plain\r\ncontent-TYPE: text/plain\r\n\r\n"},
        RefusedCase{"ContentTypeList", kPostLine + kHost + "Content-Type: text/plain, image/png\r\n\r\n"},
        RefusedCase{"ContentTypeWithoutSubtype", kPostLine + kHost + "Content-Type: multipart\r\n\r\n"},
        RefusedCase{"ContentTypeEmpty", kPostLine + kHost + "Content-Type:\r\n\r\n"},
        RefusedCase{"ContentTypeUnclosedQuote", kPostLine + kHost + "Content-Type: a/b; boundary=\"x\r\n\r\n"},
        RefusedCase{"TwoHostFields", kPostLine + kHost + "Host: upload.test\r\n\r\n"},
        RefusedCase{"TwoHostFieldsInOtherCases", kPostLine + kHost + "HOST: upload.test\r\n\r\n"},
        RefusedCase{"TwoMailUploadFields", kPostLine + kHost + "Mail-Upload-name: a\r\nmail-upload-NAME: b\r\n\r\n"},
        RefusedCase{"TwoContentDispositions",
                    kPostLine + kHost + "Content-Disposition: a\r\ncontent-disposition: b\r\n\r\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    BodiesOnBodylessMethods, RefusedHeadTest,
    testing::Values(RefusedCase{"GetWithContentLength", kGetLine + kHost + "Content-Length: 5\r\n\r\n"},
                    RefusedCase{"GetChunked", kGetLine + kHost + "Transfer-Encoding: chunked\r\n\r\n"},
                    RefusedCase{"HeadWithBody",
                                "HEAD http://upload.test/ HTTP/1.1\r\n" + kHost + "Content-Length: 1\r\n\r\n"},
                    RefusedCase{"OptionsWithBody",
                                "OPTIONS http://upload.test/ HTTP/1.1\r\n" + kHost + "Content-Length: 1\r\n\r\n"},
                    RefusedCase{"TraceWithBody", "TRACE http://upload.test/ HTTP/1.1\r\n" + kHost +
                                                     "Transfer-Encoding: chunked\r\n\r\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Framing, RefusedHeadTest,
    testing::Values(
        RefusedCase{"ContentLengthAndTransferEncoding",
                    kPostLine + kHost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"},
        RefusedCase{"TwoContentLengths", kPostLine + kHost + "Content-Length: 3\r\ncontent-length: 3\r\n\r\n"},
        RefusedCase{"ContentLengthList", kPostLine + kHost + "Content-Length: 3, 3\r\n\r\n"},
        RefusedCase{"SignedContentLength", kPostLine + kHost + "Content-Length: +3\r\n\r\n"},
        RefusedCase{"ContentLengthBeyond64Bits", kPostLine + kHost + "Content-Length: 18446744073709551616\r\n\r\n"},
        RefusedCase{"TransferCodingOtherThanChunked", kPostLine + kHost + "Transfer-Encoding: gzip, chunked\r\n\r\n"},
        RefusedCase{"ChunkedInHttp10", "POST http://upload.test/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"},
        RefusedCase{"ConnectionListsContentLength",
                    kPostLine + kHost + "Connection: Content-Length\r\nContent-Length: 3\r\n\r\n"},
        RefusedCase{"ConnectionListsTransferEncoding", kPostLine + kHost + "Connection: x, transfer-encoding\r\n\r\n"},
        RefusedCase{"ConnectionListsHost", kPostLine + kHost + "Connection: Host\r\n\r\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    TargetsAndSyntax, RefusedHeadTest,
    testing::Values(
        RefusedCase{"HostNamesAnotherServer", kPostLine + "Host: evil.test\r\n\r\n"},
        RefusedCase{"HostNamesAnotherPort", "POST http://upload.test:81/ HTTP/1.1\r\n" + kHost + "\r\n"},
        RefusedCase{"Http11WithoutHost", kPostLine + "\r\n"},
        RefusedCase{"OriginFormOutsideATunnel", "POST /up HTTP/1.1\r\n" + kHost + "\r\n"},
        RefusedCase{"HttpsTarget", "POST https://upload.test/ HTTP/1.1\r\n" + kHost + "\r\n"},
        RefusedCase{"AsteriskTarget", "OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n"},
        RefusedCase{"AnotherServerInsideATunnel", kPostLine + kHost + "\r\n", InTunnelTo("upload.test", 443)},
        RefusedCase{"HostNamesAnotherServerInsideATunnel", "POST /up HTTP/1.1\r\nHost: evil.test:443\r\n\r\n",
                    InTunnelTo("upload.test", 443)},
        RefusedCase{"ConnectInsideATunnel", "CONNECT upload.test:443 HTTP/1.1\r\n\r\n", InTunnelTo("upload.test", 443)},
        RefusedCase{"ConnectWithoutPort", "CONNECT upload.test HTTP/1.1\r\n\r\n"},
        RefusedCase{"UnknownVersion", "POST http://upload.test/ HTTP/1.2\r\n" + kHost + "\r\n"},
        RefusedCase{"VersionInSmallLetters", "POST http://upload.test/ http/1.1\r\n" + kHost + "\r\n"},
        RefusedCase{"TabInTheRequestLine", "POST\thttp://upload.test/ HTTP/1.1\r\n" + kHost + "\r\n"},
        RefusedCase{"NoVersion", "POST http://upload.test/\r\n" + kHost + "\r\n"},
        RefusedCase{"SpaceBeforeTheColon", kPostLine + kHost + "Content-Length : 3\r\n\r\n"},
        RefusedCase{"FoldedField", kPostLine + kHost + "X-A: 1\r\n 2\r\n\r\n"},
        RefusedCase{"BareLf", kPostLine + "Host: upload.test\n\r\n"},
        RefusedCase{"NoFinalEmptyLine", kPostLine + kHost}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

struct ConnectionCase {
  const char* name;
  std::string section;
  bool keepAlive;
};

void PrintTo(const ConnectionCase& c, std::ostream* out) { *out << c.name; }

class ClientConnectionTest : public testing::TestWithParam<ConnectionCase> {};

// Whether the client's connection goes on follows the client's own
// Connection fields, which the written head no longer carries.
TEST_P(ClientConnectionTest, KeepsAliveAsTheClientAsked) {
  AdmittedRequest admitted;
  ASSERT_FALSE(AdmitHeaderSection(GetParam().section, {}, admitted).Refused());
  EXPECT_EQ(admitted.keepAlive, GetParam().keepAlive);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ClientConnectionTest,
    testing::Values(
        ConnectionCase{"Http11ByDefault", kPostLine + kHost + "\r\n", true},
        ConnectionCase{"Http11Close", kPostLine + kHost + "Connection: keep-alive, Close\r\n\r\n", false},
        ConnectionCase{"Http11ProxyConnectionClose", kPostLine + kHost + "Proxy-Connection: close\r\n\r\n", false},
        ConnectionCase{"Http10ByDefault", "GET http://upload.test/ HTTP/1.0\r\n\r\n", false},
        ConnectionCase{"Http10KeepAlive", "GET http://upload.test/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true}),
    [](const testing::TestParamInfo<ConnectionCase>& info) { return info.param.name; });

// The framing admission reads off the head, for the front end to frame the
// body with.
TEST(AdmissionTest, TellsTheBodyFramingAndTheServer) {
  AdmittedRequest admitted;
  ASSERT_FALSE(AdmitHeaderSection("PUT http://Upload.Test:8080/f HTTP/1.1\r\nHost: upload.test:8080\r\n"
                                  "Expect: 100-continue\r\nContent-Length: 0012\r\n\r\n",
                                  {}, admitted)
                   .Refused());
  EXPECT_EQ(admitted.body, BodyFraming::kContentLength);
  EXPECT_EQ(admitted.contentLength, 12u);
  EXPECT_TRUE(admitted.expectsContinue);
  EXPECT_FALSE(admitted.connect);
  EXPECT_EQ(admitted.server.host, "Upload.Test");
  EXPECT_EQ(admitted.server.port, 8080);

  ASSERT_FALSE(
      AdmitHeaderSection("CONNECT upload.test:443 HTTP/1.1\r\nHost: upload.test:443\r\n\r\n", {}, admitted).Refused());
  EXPECT_TRUE(admitted.connect);
  EXPECT_EQ(admitted.server.port, 443);
  EXPECT_TRUE(admitted.head.empty());
}

// A chunked body as forwarded: plain hex sizes, no extensions, and only
// the trailer fields that neither frame the request, name its server, are
// the framework's own nor may occur once.
TEST(CanonicalBodyTest, WritesChunksAndTrailers) {
  std::string body;
  AppendChunk(body, std::string(26, 'a'));
  AppendChunk(body, "");
  AppendChunk(body, "xyz");
  const std::string trailerSection =
      "X-Sum: 1\r\nContent-Length: 5\r\ntransfer-encoding: chunked\r\nHost: evil.test\r\n"
      "X-EXHDR-REQUEST-HOST: white.test\r\nContent-Type: text/plain\r\nMail-Upload-name: a\r\n"
      "Connection: close\r\nX-Other:\r\n\r\n";
  std::vector<HeaderField> trailers;
  ASSERT_TRUE(ParseTrailerSection(trailerSection, trailers));
  AppendLastChunk(body, trailers);
  EXPECT_EQ(body, "1a\r\n" + std::string(26, 'a') + "\r\n3\r\nxyz\r\n0\r\nX-Sum: 1\r\nX-Other:\r\n\r\n");
  EXPECT_FALSE(ParseTrailerSection("X-Sum: 1\r\n", trailers));
  EXPECT_FALSE(ParseTrailerSection("X-Sum 1\r\n\r\n", trailers));
}

}  // namespace
}  // namespace vorn_admission
