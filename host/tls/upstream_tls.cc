#include "host/tls/upstream_tls.h"

#include <openssl/x509v3.h>

#include "host/tls/host_names.h"

namespace vorn_tls {
namespace {}  // namespace

std::unique_ptr<UpstreamTls> UpstreamTls::Create(const std::string& extraCaFile, std::string& error) {
  SslContext context(SSL_CTX_new(TLS_client_method()));
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(context.get()) != 1 ||
      SSL_CTX_set_alpn_protos(context.get(), kAlpnHttp11, sizeof kAlpnHttp11) != 0) {
    error = OpenSslError("cannot set up TLS towards servers");
    return nullptr;
  }
  if (!extraCaFile.empty() && SSL_CTX_load_verify_locations(context.get(), extraCaFile.c_str(), nullptr) != 1) {
    error = OpenSslError("cannot load the upstream CA file " + extraCaFile);
    return nullptr;
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  return std::unique_ptr<UpstreamTls>(new UpstreamTls(std::move(context)));
}

Ssl UpstreamTls::NewConnection(const std::string& host) const {
  Ssl ssl(SSL_new(context_.get()));
  if (!ssl) return nullptr;
  // SNI carries names only, never address literals.
  const bool identified =
      IsIpLiteral(host)
          ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1
          : SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1 && SSL_set1_host(ssl.get(), host.c_str()) == 1;
  if (!identified) return nullptr;
  // A name must match whole: no partial-label wildcards such as "w*.example".
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return ssl;
}

std::string CertificateFailure(const SSL* ssl) {
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return "";
  return std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(result);
}

}  // namespace vorn_tls
