#pragma once
// The client side of an intercepted tunnel: TLS 1.2 or newer to the origin,
// with SNI, the origin's chain verified against the system's trust store
// (and the root's extra CA file, if set) and its certificate checked for
// the host name or IP address the client asked for. There is no way to
// turn verification off.

#include <memory>
#include <string>

#include "host/tls/openssl_handles.h"

namespace vorn_tls {

class UpstreamTls {
 public:
  // Null with `error` set when the trust store or `extraCaFile` (empty for
  // none) cannot be loaded.
  static std::unique_ptr<UpstreamTls> Create(const std::string& extraCaFile, std::string& error);

  // A connection to `host` (a DNS name or an IP literal): SNI for names,
  // and the peer identity the chain must prove. Null on failure.
  Ssl NewConnection(const std::string& host) const;

 private:
  explicit UpstreamTls(SslContext context) : context_(std::move(context)) {}

  SslContext context_;
};

// Why the origin's certificate was refused, in words for the client's 502
// page; empty when it was not (the handshake failed otherwise, or passed).
std::string CertificateFailure(const SSL* ssl);

}  // namespace vorn_tls
