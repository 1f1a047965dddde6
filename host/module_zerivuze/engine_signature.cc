#include "host/module_zerivuze/engine_signature.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "host/common/framework_root.h"

namespace vorn_host {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextFree>;
using File = std::unique_ptr<FILE, FileClose>;

std::string OpenSslError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

bool ReadFile(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  content.assign(std::istreambuf_iterator<char>(file), {});
  return !file.bad();
}

// mode 0600 for the private key: created with it, never widened.
File CreateFile(const std::string& path, mode_t mode) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return File(file);
}

Key ReadPrivateKey(const std::string& path) {
  const File file(std::fopen(path.c_str(), "rb"));
  return Key(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key ReadPublicKey(const std::string& path) {
  const File file(std::fopen(path.c_str(), "rb"));
  return Key(file ? PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool WritePublicKey(EVP_PKEY* key, const std::string& path, std::string& error) {
  const File file = CreateFile(path, 0644);
  if (!file || PEM_write_PUBKEY(file.get(), key) != 1) {
    error = OpenSslError("cannot write " + path);
    return false;
  }
  return true;
}

bool WritePrivateKey(EVP_PKEY* key, const std::string& path, std::string& error) {
  const File file = CreateFile(path, 0600);
  if (!file || PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    error = OpenSslError("cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace

SigningKeyPaths SigningKeys(const std::string& root) {
  return {FrameworkPathSetting(root, "signature", "public_key", "keys/engine_signing.pub"),
          FrameworkPathSetting(root, "signature", "private_key", "keys/engine_signing.key")};
}

bool SkipSignatureCheckSetting(const std::string& root) {
  return FrameworkSwitch(root, "signature", "skip_check", false);
}

std::string SignaturePath(const std::string& filePath) { return filePath + ".sig"; }

bool EnsureSigningKeys(const SigningKeyPaths& keys, std::string& error) {
  if (fs::exists(keys.privateKey)) {
    if (fs::exists(keys.publicKey)) return true;
    const Key key = ReadPrivateKey(keys.privateKey);
    if (!key) {
      error = OpenSslError("cannot read " + keys.privateKey);
      return false;
    }
    return WritePublicKey(key.get(), keys.publicKey, error);
  }
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) {
    error = OpenSslError("cannot generate a key pair");
    return false;
  }
  return WritePrivateKey(key.get(), keys.privateKey, error) && WritePublicKey(key.get(), keys.publicKey, error);
}

bool SignFile(const std::string& filePath, const std::string& privateKeyPath, std::string& error) {
  const Key key = ReadPrivateKey(privateKeyPath);
  if (!key) {
    error = OpenSslError("cannot read " + privateKeyPath);
    return false;
  }
  std::string content;
  if (!ReadFile(filePath, content)) {
    error = "cannot read " + filePath + ": " + std::strerror(errno);
    return false;
  }
  const DigestContext context(EVP_MD_CTX_new());
  size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(content.data());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, content.size()) != 1) {
    error = OpenSslError("cannot sign " + filePath);
    return false;
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                     content.size()) != 1) {
    error = OpenSslError("cannot sign " + filePath);
    return false;
  }
  signature.resize(length);
  const std::string signaturePath = SignaturePath(filePath);
  const File file = CreateFile(signaturePath, 0644);
  if (!file || std::fwrite(signature.data(), 1, signature.size(), file.get()) != signature.size()) {
    error = "cannot write " + signaturePath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool VerifyFileSignature(const std::string& filePath, const std::string& publicKeyPath) {
  const Key key = ReadPublicKey(publicKeyPath);
  std::string content;
  std::string signature;
  if (!key || !ReadFile(filePath, content) || !ReadFile(SignaturePath(filePath), signature)) return false;
  const DigestContext context(EVP_MD_CTX_new());
  const bool valid =
      context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1;
  ERR_clear_error();
  return valid;
}

bool SignEngine(const std::string& root, std::string& error) {
  const SigningKeyPaths keys = SigningKeys(root);
  const std::string engine =
      (fs::path(LoadFrameworkSettings(root).baseDirectory) / "dlp" / "x86" / "DispatchDB.dll").string();
  return EnsureSigningKeys(keys, error) && SignFile(engine, keys.privateKey, error);
}

}  // namespace vorn_host
