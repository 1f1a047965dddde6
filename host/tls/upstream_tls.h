#pragma once
// The client side of an intercepted tunnel: TLS 1.2 or newer to the origin,
// with SNI, the origin's chain verified against the system's trust store
// (and the root's extra CA file, if set) and its certificate checked for
// the host name or IP address the client asked for. There is no way to
// turn verification off. The session of a verified handshake is resumed by
// the next connection to the same server (the next tunnel's).

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/tls/openssl_handles.h"

namespace vorn_tls {

class UpstreamTls {
 public:
  // Null with `error` set when the trust store or `extraCaFile` (empty for
  // none) cannot be loaded.
  static std::unique_ptr<UpstreamTls> Create(const std::string& extraCaFile, std::string& error);

  // A connection to `host` (a DNS name or an IP literal) at `port`: SNI for
  // names, the peer identity the chain must prove, and the session of the
  // last verified handshake with that server to resume. Null on failure.
  Ssl NewConnection(const std::string& host, uint16_t port) const;

 private:
  using Session = std::unique_ptr<SSL_SESSION, OpenSslFree<SSL_SESSION, SSL_SESSION_free>>;

  explicit UpstreamTls(SslContext context) : context_(std::move(context)) {}
  // OpenSSL's new-session callback: only handshakes that verified get here.
  static int OnNewSession(SSL* ssl, SSL_SESSION* session);

  SslContext context_;
  mutable std::mutex sessionsLock_;
  mutable std::unordered_map<std::string, Session> sessions_;  // by "host:port"
};

// Why the origin's certificate was refused, in words for the client's 502
// page; empty when it was not (the handshake failed otherwise, or passed).
std::string CertificateFailure(const SSL* ssl);

}  // namespace vorn_tls
