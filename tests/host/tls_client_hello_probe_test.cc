// The ClientHello probe: finds the server name of real hellos (OpenSSL's
// client's) fed whole, split anywhere and byte by byte, tells a hello
// without one, refuses bytes that are not TLS and records that are not a
// hello, and keeps every byte for the real handshake.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "host/tls/client_hello_probe.h"
#include "tests/support/case_name.h"

namespace vorn_tls {
namespace {

// What OpenSSL's client sends first, with `serverName` as SNI (none when empty).
std::string ClientHello(const std::string& serverName) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, input, output);
  if (!serverName.empty()) SSL_set_tlsext_host_name(ssl, serverName.c_str());
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long length = BIO_get_mem_data(output, &data);
  std::string hello(data, static_cast<size_t>(length));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

struct ProbeCase {
  const char* title;
  std::string bytes;
  HelloStatus status;
  std::string serverName;
};

class ClientHelloProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ClientHelloProbeTest, SameAnswerWholeSplitAnywhereAndByteByByte) {
  const ProbeCase& c = GetParam();
  std::vector<std::vector<std::string_view>> feeds;
  const std::string_view bytes = c.bytes;
  feeds.push_back({bytes});
  for (size_t split = 1; split < bytes.size(); ++split) feeds.push_back({bytes.substr(0, split), bytes.substr(split)});
  std::vector<std::string_view> single;
  for (size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
  feeds.push_back(single);
  for (const auto& pieces : feeds) {
    ClientHelloProbe probe;
    for (const std::string_view piece : pieces) probe.Feed(piece);
    ASSERT_EQ(probe.Status(), c.status) << pieces.front().size();
    EXPECT_EQ(probe.ServerName(), c.serverName);
    if (c.status == HelloStatus::kHello) {
      EXPECT_EQ(probe.Received(), c.bytes);
    }
  }
}

// The hello's records carrying another handshake message.
std::string AsServerHello(std::string hello) {
  hello[5] = 0x02;
  return hello;
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, ClientHelloProbeTest,
    testing::Values(
        ProbeCase{"WithServerName", ClientHello("uploads.example.test"), HelloStatus::kHello, "uploads.example.test"},
        ProbeCase{"WithoutServerName", ClientHello(""), HelloStatus::kHello, ""},
        ProbeCase{"PlainHttp", "GET http://uploads.example.test/ HTTP/1.1\r\nHost: uploads.example.test\r\n\r\n",
                  HelloStatus::kNotTls, ""},
        ProbeCase{"HalfAHello", ClientHello("a.test").substr(0, 60), HelloStatus::kNeedMore, ""},
        ProbeCase{"AlertRecordInsteadOfHello", std::string("\x15\x03\x03\x00\x02\x02\x28", 7), HelloStatus::kNotTls,
                  ""},
        ProbeCase{"HandshakeRecordWithGarbage", std::string("\x16\x03\x01\x00\x04\x63\x00\x00\x00", 9),
                  HelloStatus::kMalformed, ""},
        ProbeCase{"ServerHelloFromTheClient", AsServerHello(ClientHello("a.test")), HelloStatus::kMalformed, ""}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return CaseName(info.param.title); });

TEST(ClientHelloProbeLimitTest, RefusesRecordsPastTheLimitWithoutAHello) {
  ClientHelloProbe probe;
  // A hello announced as 16 MiB long: its records never end.
  std::string record("\x16\x03\x01\x40\x00\x01\xff\xff\xff", 9);
  EXPECT_EQ(probe.Feed(record), HelloStatus::kNeedMore);
  const std::string filler(16 * 1024, 'x');
  HelloStatus status = HelloStatus::kNeedMore;
  for (int i = 0; i < 8 && status == HelloStatus::kNeedMore; ++i) status = probe.Feed(filler);
  EXPECT_EQ(status, HelloStatus::kMalformed);
  EXPECT_LE(probe.Received().size(), ClientHelloProbe::kMaxHelloBytes + filler.size());
}

struct ExtensionCase {
  const char* title;
  std::string body;
  std::optional<std::string> hostName;
};

class ServerNameExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ServerNameExtensionTest, ReadsTheHostNameEntryAndRefusesBrokenLengths) {
  EXPECT_EQ(HostNameOfServerNameExtension(GetParam().body), GetParam().hostName);
}

INSTANTIATE_TEST_SUITE_P(Extensions, ServerNameExtensionTest,
                         testing::Values(ExtensionCase{"HostName",
                                                       std::string("\x00\x09\x00\x00\x06"
                                                                   "a.test",
                                                                   11),
                                                       "a.test"},
                                         ExtensionCase{"OtherTypeFirst",
                                                       std::string("\x00\x0d\x01\x00\x01"
                                                                   "x"
                                                                   "\x00\x00\x05"
                                                                   "b.tst",
                                                                   15),
                                                       "b.tst"},
                                         ExtensionCase{"ListLongerThanBody",
                                                       std::string("\x00\x0a\x00\x00\x06"
                                                                   "a.test",
                                                                   11),
                                                       std::nullopt},
                                         ExtensionCase{"NameLongerThanList",
                                                       std::string("\x00\x05\x00\x00\x09"
                                                                   "a.",
                                                                   7),
                                                       std::nullopt},
                                         ExtensionCase{"NoHostNameEntry",
                                                       std::string("\x00\x04\x01\x00\x01"
                                                                   "x",
                                                                   6),
                                                       std::nullopt},
                                         ExtensionCase{"Empty", "", std::nullopt},
                                         ExtensionCase{"OneByte", std::string("\x00", 1), std::nullopt}),
                         [](const testing::TestParamInfo<ExtensionCase>& info) { return CaseName(info.param.title); });

}  // namespace
}  // namespace vorn_tls
