#pragma once
// The local certificate authority of a framework root: an ECDSA P-256 key
// (<root>/tls/ca.key, readable by its owner only, never written anywhere
// else) and its self-signed certificate (<root>/tls/ca.pem), valid for ten
// years. Intercepted tunnels are answered with leaves it signs, so a client
// trusts them once it trusts this certificate.

#include <memory>
#include <string>

#include "host/tls/openssl_handles.h"

namespace vorn_tls {

struct CaFiles {
  std::string directory;
  std::string certificate;
  std::string key;
};
CaFiles CaFilesOf(const std::string& root);

class CertificateAuthority {
 public:
  // The root's CA; null with `error` set when it is missing, unreadable or
  // its key does not belong to its certificate.
  static std::unique_ptr<CertificateAuthority> Load(const std::string& root, std::string& error);

  X509* Certificate() const { return certificate_.get(); }
  EVP_PKEY* PrivateKey() const { return key_.get(); }
  // The certificate in PEM form, as clients import it.
  std::string CertificatePem() const;

 private:
  CertificateAuthority(vorn_tls::Certificate certificate, Key key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {}

  vorn_tls::Certificate certificate_;
  Key key_;
};

enum class CaCreation { kWhenMissing, kReplace };

// Makes a new CA for `root` when it has none (kWhenMissing) or in place of
// the one it has (kReplace); `made` tells whether it did. Key and
// certificate are written beside their final names and renamed over them.
bool MakeCertificateAuthority(const std::string& root, CaCreation creation, bool& made, std::string& error);

// The subject common name of a new CA: which machine and when.
std::string CaCommonName(const std::string& hostName, time_t now);
// The organisational unit naming the root, cut to the field's 64 characters
// from the left, where long paths differ least.
std::string CaRootUnit(const std::string& root);

}  // namespace vorn_tls
