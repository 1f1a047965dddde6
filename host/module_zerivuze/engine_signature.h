#pragma once
// Detached Ed25519 signatures of the framework's libraries: the signature of
// a file lies beside it as "<file>.sig" (the 64 signature bytes), made with
// the root's private key and checked against its public key (PEM files named
// in framework.ini, [signature] private_key and public_key).

#include <string>

namespace vorn_host {

struct SigningKeyPaths {
  std::string publicKey;   // [signature] public_key, default keys/engine_signing.pub
  std::string privateKey;  // [signature] private_key, default keys/engine_signing.key
};

SigningKeyPaths SigningKeys(const std::string& root);
// [signature] skip_check: 1 accepts libraries without checking; default 0.
bool SkipSignatureCheckSetting(const std::string& root);

std::string SignaturePath(const std::string& filePath);

// Generates a key pair when there is no private key (written readable by its
// owner only), and the public key from the private one when only it is missing.
bool EnsureSigningKeys(const SigningKeyPaths& keys, std::string& error);
// Writes "<file>.sig".
bool SignFile(const std::string& filePath, const std::string& privateKeyPath, std::string& error);
// False when the key, the signature or the file is missing or the signature does not match.
bool VerifyFileSignature(const std::string& filePath, const std::string& publicKeyPath);

// Sets up a fresh root: keys when missing, then the signature of
// <base directory>/dlp/x86/DispatchDB.dll.
bool SignEngine(const std::string& root, std::string& error);

}  // namespace vorn_host
