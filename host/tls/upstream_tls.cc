#include "host/tls/upstream_tls.h"

#include <openssl/x509v3.h>

#include "host/tls/host_names.h"

namespace vorn_tls {
namespace {

// Sessions kept for resumption; past this many servers the store starts anew.
constexpr size_t kMaxSessions = 1024;

void FreeSessionKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(key); }

// Where each upstream SSL object keeps the "host:port" its session is stored under.
int SessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeSessionKey);
  return index;
}

}  // namespace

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
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context.get(), OnNewSession);
  std::unique_ptr<UpstreamTls> upstream(new UpstreamTls(std::move(context)));
  SSL_CTX_set_app_data(upstream->context_.get(), upstream.get());
  return upstream;
}

int UpstreamTls::OnNewSession(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, SessionKeyIndex()));
  auto* self = static_cast<UpstreamTls*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (key == nullptr || self == nullptr || SSL_get_verify_result(ssl) != X509_V_OK) return 0;
  // A copy: OpenSSL marks its own object unresumable when a connection
  // ends without close_notify, as the proxy's upstream connections may.
  Session copy(SSL_SESSION_dup(session));
  if (!copy) return 0;
  const std::lock_guard lock(self->sessionsLock_);
  if (self->sessions_.size() >= kMaxSessions && !self->sessions_.contains(*key)) self->sessions_.clear();
  self->sessions_[*key] = std::move(copy);
  return 0;
}

Ssl UpstreamTls::NewConnection(const std::string& host, uint16_t port) const {
  Ssl ssl(SSL_new(context_.get()));
  if (!ssl) return nullptr;
  auto key = std::make_unique<std::string>(host + ":" + std::to_string(port));
  {
    const std::lock_guard lock(sessionsLock_);
    const auto found = sessions_.find(*key);
    if (found != sessions_.end()) SSL_set_session(ssl.get(), found->second.get());
  }
  if (SSL_set_ex_data(ssl.get(), SessionKeyIndex(), key.get()) != 1) return nullptr;
  key.release();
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
