#include "tls_test_support.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "host/tls/certificate_builder.h"

namespace vorn_tls::testing_support {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

Certificate MakeCa(const std::string& name, EVP_PKEY* key) {
  CertificateFields fields;
  fields.subject = {{"CN", name}};
  fields.lifetime = hours(24);
  fields.extensions = {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign"}};
  std::string error;
  return IssueCertificate(fields, key, nullptr, key, error);
}

SslContext ServerContext(const CertificateFields& fields, X509* issuer, EVP_PKEY* issuerKey) {
  std::string error;
  const Key key = GenerateP256Key(error);
  const Certificate leaf = IssueCertificate(fields, key.get(), issuer, issuerKey, error);
  SslContext context(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_use_certificate(context.get(), leaf.get());
  SSL_CTX_use_PrivateKey(context.get(), key.get());
  return context;
}

CertificateFields OriginFields(std::vector<std::string> dnsNames, std::vector<std::string> ips) {
  CertificateFields fields;
  fields.subject = {{"CN", "test origin"}};
  fields.lifetime = hours(24);
  fields.extensions = {{NID_ext_key_usage, "serverAuth"}};
  fields.dnsNames = std::move(dnsNames);
  fields.ipAddresses = std::move(ips);
  return fields;
}

}  // namespace

OriginPki::OriginPki() {
  std::string error;
  caKey_ = GenerateP256Key(error);
  ca_ = MakeCa("origin test CA", caKey_.get());
  strangerKey_ = GenerateP256Key(error);
  stranger_ = MakeCa("a CA nobody trusts", strangerKey_.get());
  const Bio memory(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(memory.get(), ca_.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory.get(), &data);
  caPem_.assign(data, static_cast<size_t>(length));

  CertificateFields expired = OriginFields({"localhost"}, {"127.0.0.1"});
  expired.backdate = hours(48);
  expired.lifetime = -hours(24);
  origins_.push_back(ServerContext(OriginFields({"localhost"}, {"127.0.0.1"}), ca_.get(), caKey_.get()));
  origins_.push_back(ServerContext(OriginFields({"elsewhere.example.test"}, {}), ca_.get(), caKey_.get()));
  origins_.push_back(ServerContext(expired, ca_.get(), caKey_.get()));
  origins_.push_back(ServerContext(OriginFields({"localhost"}, {"127.0.0.1"}), stranger_.get(), strangerKey_.get()));
}

}  // namespace vorn_tls::testing_support
