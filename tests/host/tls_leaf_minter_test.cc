// Leaves minted by the root's CA: verifiable up to it for exactly the name
// asked (a DNS name or an IP address), short-lived and never outliving the
// CA; minted only for names that are names; cached in a bounded LRU.

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "host/tls/host_names.h"
#include "host/tls/leaf_minter.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"

namespace vorn_tls {
namespace {

class LeafMinterTest : public testing::Test {
 protected:
  void SetUp() override {
    bool made = false;
    std::string error;
    ASSERT_TRUE(MakeCertificateAuthority(root_.Path(), CaCreation::kWhenMissing, made, error)) << error;
    ca_ = CertificateAuthority::Load(root_.Path(), error);
    ASSERT_TRUE(ca_) << error;
    minter_ = LeafMinter::Create(*ca_, error);
    ASSERT_TRUE(minter_) << error;
  }

  X509* Presented(const LeafPtr& leaf) { return SSL_CTX_get0_certificate(leaf->context.get()); }

  // Chain verification the way a client that trusts the CA does it.
  int Verify(X509* leaf, const std::string& host) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca_->Certificate());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    if (IsIpLiteral(host))
      X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
    const int verified = X509_verify_cert(context);
    const int result = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return result;
  }

  LeafPtr Mint(const std::string& name) {
    std::string error;
    LeafPtr leaf = minter_->Mint(name, error);
    EXPECT_TRUE(leaf) << error;
    return leaf;
  }

  host_test::TempDir root_;
  std::unique_ptr<CertificateAuthority> ca_;
  std::unique_ptr<LeafMinter> minter_;
};

TEST_F(LeafMinterTest, LeafVerifiesUpToTheCaForItsNameOnly) {
  for (const std::string name : {"uploads.example.test", "127.0.0.1", "::1"}) {
    const LeafPtr leaf = Mint(name);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(Verify(Presented(leaf), name), X509_V_OK) << name;
    EXPECT_NE(Verify(Presented(leaf), "other.example.test"), X509_V_OK) << name;
    EXPECT_EQ(X509_check_ca(Presented(leaf)), 0) << name;
  }
  EXPECT_EQ(X509_check_ip_asc(Presented(Mint("127.0.0.1")), "127.0.0.1", 0), 1);
}

TEST_F(LeafMinterTest, LivesAboutThirtyDaysAndNeverPastTheCa) {
  const LeafPtr leaf = Mint("uploads.example.test");
  ASSERT_TRUE(leaf);
  const time_t now = time(nullptr);
  EXPECT_GT(leaf->notAfter, now + 29 * 86400);
  EXPECT_LE(leaf->notAfter, now + 30 * 86400 + 60);
  EXPECT_LE(ASN1_TIME_compare(X509_get0_notAfter(Presented(leaf)), X509_get0_notAfter(ca_->Certificate())), 0);
}

TEST_F(LeafMinterTest, ServerContextSendsTheCaAlongAndAcceptsTls12AndNewer) {
  const LeafPtr leaf = Mint("uploads.example.test");
  ASSERT_TRUE(leaf);
  STACK_OF(X509)* chain = nullptr;
  ASSERT_EQ(SSL_CTX_get0_chain_certs(leaf->context.get(), &chain), 1);
  ASSERT_EQ(sk_X509_num(chain), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(chain, 0), ca_->Certificate()), 0);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(leaf->context.get()), TLS1_2_VERSION);
}

struct NameCase {
  const char* title;
  std::string given;
  std::string mintable;  // empty: refused
};

class MintableNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(MintableNameTest, NormalisesNamesAndRefusesTheRest) {
  EXPECT_EQ(MintableName(GetParam().given), GetParam().mintable);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MintableNameTest,
    testing::Values(
        NameCase{"DnsName", "uploads.example.test", "uploads.example.test"},
        NameCase{"UpperCaseLowered", "Mail.Example.TEST", "mail.example.test"},
        NameCase{"TrailingDotDropped", "example.test.", "example.test"},
        NameCase{"Underscore", "_dmarc.example.test", "_dmarc.example.test"},
        NameCase{"Ipv4", "192.0.2.7", "192.0.2.7"}, NameCase{"Ipv6", "2001:DB8::1", "2001:db8::1"},
        NameCase{"Empty", "", ""}, NameCase{"Wildcard", "*.example.test", ""},
        NameCase{"Comma", "a.test,IP:10.0.0.1", ""}, NameCase{"Space", "a b.test", ""},
        NameCase{"EmptyLabel", "a..test", ""}, NameCase{"LeadingHyphen", "-a.test", ""},
        NameCase{"NulByte", std::string("a.test\0b", 8), ""},
        NameCase{"LabelTooLong", std::string(64, 'a') + ".test", ""},
        NameCase{
            "NameTooLong",
            std::string(250, 'a').replace(60, 1, ".").replace(120, 1, ".").replace(180, 1, ".").replace(240, 1, ".") +
                ".test",
            ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return CaseName(info.param.title); });

LeafPtr LeafUntil(time_t notAfter) {
  auto leaf = std::make_shared<Leaf>();
  leaf->notAfter = notAfter;
  return leaf;
}

TEST(LeafCacheTest, HoldsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
  const time_t now = 1'000'000;
  LeafCache cache(3);
  for (const char* name : {"a.test", "b.test", "c.test"}) cache.Insert(name, LeafUntil(now + 30 * 86400));
  EXPECT_TRUE(cache.Find("a.test", now));  // a is now the most recent
  cache.Insert("d.test", LeafUntil(now + 30 * 86400));
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_FALSE(cache.Find("b.test", now));
  for (const char* name : {"a.test", "c.test", "d.test"}) EXPECT_TRUE(cache.Find(name, now)) << name;
  for (int i = 0; i < 100; ++i) cache.Insert("n" + std::to_string(i) + ".test", LeafUntil(now + 30 * 86400));
  EXPECT_EQ(cache.Size(), 3u);
}

TEST(LeafCacheTest, ForgetsALeafInItsLastDay) {
  const time_t now = 1'000'000;
  LeafCache cache(3);
  cache.Insert("a.test", LeafUntil(now + 86400 - 1));
  EXPECT_FALSE(cache.Find("a.test", now));
  EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(LeafMinterTest, IssuerMintsOncePerNameAndKeepsItsBound) {
  LeafIssuer issuer(std::move(minter_), 2);
  std::string error;
  const LeafPtr first = issuer.Issue("a.test", error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(issuer.Issue("a.test", error), first);
  EXPECT_EQ(issuer.Cached("a.test"), first);
  issuer.Issue("b.test", error);
  issuer.Issue("c.test", error);
  EXPECT_EQ(issuer.CachedCount(), 2u);
  EXPECT_FALSE(issuer.Cached("a.test"));
}

}  // namespace
}  // namespace vorn_tls
