// The root's local CA: made by init with a key only its owner can read,
// kept when present, replaced on renewal, refused when key and certificate
// do not belong together; its names say which machine and root it serves.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/tls/certificate_authority.h"
#include "tests/host/host_test_support.h"

namespace vorn_tls {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

std::string SerialOf(X509* certificate) {
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  char* hex = BN_bn2hex(serial);
  std::string text(hex);
  OPENSSL_free(hex);
  BN_free(serial);
  return text;
}

std::string SubjectField(X509* certificate, int nid) {
  char text[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), nid, text, sizeof text);
  return text;
}

class CertificateAuthorityTest : public testing::Test {
 protected:
  std::unique_ptr<CertificateAuthority> MakeAndLoad(CaCreation creation, bool& made) {
    std::string error;
    EXPECT_TRUE(MakeCertificateAuthority(root_.Path(), creation, made, error)) << error;
    std::unique_ptr<CertificateAuthority> ca = CertificateAuthority::Load(root_.Path(), error);
    EXPECT_TRUE(ca) << error;
    return ca;
  }

  host_test::TempDir root_;
};

TEST_F(CertificateAuthorityTest, KeyIsReadableByItsOwnerOnlyWhateverTheUmask) {
  const mode_t previous = umask(0);
  bool made = false;
  const auto ca = MakeAndLoad(CaCreation::kWhenMissing, made);
  umask(previous);
  EXPECT_TRUE(made);
  const CaFiles files = CaFilesOf(root_.Path());
  EXPECT_EQ(ModeOf(files.key), 0600u);
  EXPECT_EQ(ModeOf(files.directory), 0700u);
  EXPECT_EQ(ModeOf(files.certificate), 0644u);
  EXPECT_FALSE(std::filesystem::exists(files.key + ".new"));
}

TEST_F(CertificateAuthorityTest, IsAnEcdsaP256AuthorityForTenYearsThatSignsOnlyLeaves) {
  bool made = false;
  const auto ca = MakeAndLoad(CaCreation::kWhenMissing, made);
  ASSERT_TRUE(ca);
  X509* certificate = ca->Certificate();
  char group[64] = {};
  size_t groupLength = 0;
  EVP_PKEY_get_utf8_string_param(X509_get0_pubkey(certificate), "group", group, sizeof group, &groupLength);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_check_ca(certificate), 1);
  EXPECT_EQ(X509_get_pathlen(certificate), 0);
  EXPECT_EQ(X509_get_key_usage(certificate), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  int days = 0;
  int seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)), 1);
  EXPECT_GE(days, 3650);
  EXPECT_LE(days, 3654);
  EXPECT_EQ(X509_verify(certificate, X509_get0_pubkey(certificate)), 1);
}

TEST_F(CertificateAuthorityTest, NamesTheMachineAndTheRoot) {
  bool made = false;
  const auto ca = MakeAndLoad(CaCreation::kWhenMissing, made);
  ASSERT_TRUE(ca);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_NE(SubjectField(ca->Certificate(), NID_commonName).find(std::string(host).substr(0, 20)), std::string::npos);
  EXPECT_EQ(SubjectField(ca->Certificate(), NID_organizationalUnitName), CaRootUnit(root_.Path()));
  EXPECT_NE(ca->CertificatePem().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

TEST_F(CertificateAuthorityTest, InitKeepsTheCaItHasAndRenewalReplacesIt) {
  bool made = false;
  const std::string first = SerialOf(MakeAndLoad(CaCreation::kWhenMissing, made)->Certificate());
  const std::string kept = SerialOf(MakeAndLoad(CaCreation::kWhenMissing, made)->Certificate());
  EXPECT_FALSE(made);
  EXPECT_EQ(kept, first);
  const auto renewed = MakeAndLoad(CaCreation::kReplace, made);
  EXPECT_TRUE(made);
  EXPECT_NE(SerialOf(renewed->Certificate()), first);
  EXPECT_EQ(ModeOf(CaFilesOf(root_.Path()).key), 0600u);
}

TEST_F(CertificateAuthorityTest, RefusesAKeyOfAnotherCaAndAMissingOne) {
  std::string error;
  EXPECT_FALSE(CertificateAuthority::Load(root_.Path(), error));
  EXPECT_NE(error.find("ca --renew"), std::string::npos) << error;
  bool made = false;
  MakeAndLoad(CaCreation::kWhenMissing, made);
  const std::string key = host_test::ReadFile(CaFilesOf(root_.Path()).key);
  MakeAndLoad(CaCreation::kReplace, made);
  host_test::WriteFile(CaFilesOf(root_.Path()).key, key);
  error.clear();
  EXPECT_FALSE(CertificateAuthority::Load(root_.Path(), error));
  EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
}

TEST(CaNamesTest, FitTheSixtyFourCharactersOfTheirFields) {
  const std::string longHost(200, 'h');
  EXPECT_LE(CaCommonName(longHost, 0).size(), 64u);
  EXPECT_EQ(CaCommonName("desk7", 0), "vorn-host CA desk7 1970-01-01");
  EXPECT_EQ(CaRootUnit("/home/ann/vorn-root"), "root /home/ann/vorn-root");
  const std::string longRoot = "/srv/" + std::string(100, 'd') + "/root-of-ann";
  const std::string unit = CaRootUnit(longRoot);
  EXPECT_EQ(unit.size(), 64u);
  EXPECT_TRUE(unit.ends_with("/root-of-ann"));
  // A cut never starts inside a UTF-8 sequence.
  const std::string accented = "/srv/" + std::string(50, 'd') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  EXPECT_NE(static_cast<unsigned char>(CaRootUnit(accented)[8]) & 0xC0, 0x80);
}

}  // namespace
}  // namespace vorn_tls
