#pragma once
// Owning holders for the OpenSSL objects the TLS code keeps, and the text of
// OpenSSL's last error for messages.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace vorn_tls {

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* object) const { Free(object); }
};

using Key = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using SslContext = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, OpenSslFree<SSL, SSL_free>>;

// The one application protocol spoken inside intercepted tunnels, in ALPN's
// wire form: offered to origins, the only one accepted from clients.
inline constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// "<what>: <OpenSSL's reason>", emptying OpenSSL's error queue of this thread.
std::string OpenSslError(std::string_view what);

}  // namespace vorn_tls
