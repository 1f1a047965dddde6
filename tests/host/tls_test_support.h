#pragma once
// Certificates for the interception's end-to-end tests: a test CA of the
// origins' own (which the proxy trusts through upstream_ca_file, and no
// client does), origin server contexts signed by it for the right names,
// for a wrong one and expired, and one signed by a CA nobody trusts.

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "host/tls/openssl_handles.h"

namespace vorn_tls::testing_support {

enum class OriginCertificate { kValid, kWrongName, kExpired, kUntrusted };

class OriginPki {
 public:
  OriginPki();

  // A server context for an origin at 127.0.0.1 and localhost (kValid,
  // kExpired, kUntrusted) or only at "elsewhere.example.test" (kWrongName).
  SSL_CTX* Origin(OriginCertificate kind) { return origins_[static_cast<size_t>(kind)].get(); }
  // The origins' CA certificate, PEM.
  const std::string& CaPem() const { return caPem_; }

 private:
  Key caKey_;
  Certificate ca_;
  Key strangerKey_;
  Certificate stranger_;
  std::string caPem_;
  std::vector<SslContext> origins_;
};

}  // namespace vorn_tls::testing_support
