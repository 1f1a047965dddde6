#include "host/tls/certificate_builder.h"

#include <openssl/bn.h>
#include <openssl/x509v3.h>

namespace vorn_tls {
namespace {

// 159 random bits: positive, at most 20 octets, and unguessable.
constexpr int kSerialBits = 159;

bool SetRandomSerial(X509* certificate) {
  BIGNUM* serial = BN_new();
  const bool set = serial != nullptr && BN_rand(serial, kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                   BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)) != nullptr;
  BN_free(serial);
  return set;
}

bool SetValidity(X509* certificate, const CertificateFields& fields) {
  if (X509_gmtime_adj(X509_getm_notBefore(certificate), -static_cast<long>(fields.backdate.count())) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(fields.lifetime.count())) == nullptr)
    return false;
  if (fields.notAfterLimit != nullptr && ASN1_TIME_compare(X509_get0_notAfter(certificate), fields.notAfterLimit) > 0)
    return X509_set1_notAfter(certificate, fields.notAfterLimit) == 1;
  return true;
}

bool SetSubject(X509* certificate, const CertificateFields& fields) {
  X509_NAME* name = X509_get_subject_name(certificate);
  for (const auto& [field, value] : fields.subject)
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()),
                                   -1, 0) != 1)
      return false;
  return true;
}

bool AddGeneralName(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr || value == nullptr) {
    GENERAL_NAME_free(name);
    ASN1_STRING_free(value);
    return false;
  }
  GENERAL_NAME_set0_value(name, type, value);
  if (sk_GENERAL_NAME_push(names, name) > 0) return true;
  GENERAL_NAME_free(name);
  return false;
}

ASN1_STRING* DnsName(const std::string& name) {
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (text != nullptr && ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) == 1) return text;
  ASN1_IA5STRING_free(text);
  return nullptr;
}

// Built from values rather than from configuration text, so that no name
// can add entries of its own.
bool AddSubjectAltNames(X509* certificate, const CertificateFields& fields) {
  if (fields.dnsNames.empty() && fields.ipAddresses.empty()) return true;
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  bool built = names != nullptr;
  for (const std::string& dns : fields.dnsNames) built = built && AddGeneralName(names, GEN_DNS, DnsName(dns));
  for (const std::string& ip : fields.ipAddresses)
    built = built && AddGeneralName(names, GEN_IPADD, a2i_IPADDRESS(ip.c_str()));
  built = built && X509_add1_ext_i2d(certificate, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
  GENERAL_NAMES_free(names);
  return built;
}

bool AddExtensions(X509* certificate, X509* issuer, const CertificateFields& fields) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  for (const auto& [nid, value] : fields.extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    const bool added = extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    if (!added) return false;
  }
  return AddSubjectAltNames(certificate, fields);
}

}  // namespace

Key GenerateP256Key(std::string& error) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) error = OpenSslError("cannot generate an ECDSA P-256 key");
  return key;
}

Certificate IssueCertificate(const CertificateFields& fields, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey,
                             std::string& error) {
  Certificate certificate(X509_new());
  X509* const self = certificate.get();
  X509* const signer = issuer != nullptr ? issuer : self;
  const bool built = self != nullptr && X509_set_version(self, X509_VERSION_3) == 1 && SetRandomSerial(self) &&
                     SetValidity(self, fields) && SetSubject(self, fields) &&
                     X509_set_issuer_name(self, X509_get_subject_name(signer)) == 1 &&
                     X509_set_pubkey(self, subjectKey) == 1 && AddExtensions(self, signer, fields) &&
                     X509_sign(self, issuerKey, EVP_sha256()) > 0;
  if (built) return certificate;
  error = OpenSslError("cannot issue a certificate");
  return nullptr;
}

}  // namespace vorn_tls
