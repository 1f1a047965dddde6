#include "host/tls/certificate_authority.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "host/tls/certificate_builder.h"

namespace vorn_tls {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kCaLifetime{std::chrono::hours(24 * 3653)};
constexpr std::chrono::seconds kCaBackdate{std::chrono::hours(1)};
// X.509's upper bound for common names and organisational units.
constexpr size_t kNameFieldLimit = 64;
constexpr char kOrganisation[] = "vorn-host local interception CA";

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileClose>;

// Created with `mode` and never widened, whatever the umask.
File CreateExclusive(const std::string& path, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return File(file);
}

File OpenForReading(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

CertificateFields CaFields(const std::string& root) {
  CertificateFields fields;
  fields.subject = {{"O", kOrganisation},
                    {"OU", CaRootUnit(fs::absolute(root).lexically_normal().string())},
                    {"CN", CaCommonName(MachineName(), std::time(nullptr))}};
  fields.backdate = kCaBackdate;
  fields.lifetime = kCaLifetime;
  // Path length 0: it signs leaves, never another authority.
  fields.extensions = {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}};
  return fields;
}

template <typename Write>
bool WriteNew(const std::string& path, mode_t mode, Write write, std::string& error) {
  std::error_code ignored;
  fs::remove(path, ignored);
  const File file = CreateExclusive(path, mode);
  if (!file || !write(file.get()) || std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0) {
    error = OpenSslError("cannot write " + path);
    return false;
  }
  return true;
}

bool Rename(const std::string& from, const std::string& to, std::string& error) {
  std::error_code failure;
  fs::rename(from, to, failure);
  if (!failure) return true;
  error = "cannot rename " + from + " to " + to + ": " + failure.message();
  return false;
}

bool MakeDirectory(const std::string& directory, std::string& error) {
  std::error_code failure;
  fs::create_directories(directory, failure);
  if (!failure) fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, failure);
  if (!failure) return true;
  error = "cannot create " + directory + ": " + failure.message();
  return false;
}

bool WriteCa(const CaFiles& files, EVP_PKEY* key, X509* certificate, std::string& error) {
  const std::string newKey = files.key + ".new";
  const std::string newCertificate = files.certificate + ".new";
  return WriteNew(
             newKey, 0600,
             [key](FILE* file) { return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; },
             error) &&
         WriteNew(
             newCertificate, 0644, [certificate](FILE* file) { return PEM_write_X509(file, certificate) == 1; },
             error) &&
         Rename(newKey, files.key, error) && Rename(newCertificate, files.certificate, error);
}

}  // namespace

CaFiles CaFilesOf(const std::string& root) {
  const fs::path directory = fs::path(root) / "tls";
  return {directory.string(), (directory / "ca.pem").string(), (directory / "ca.key").string()};
}

std::string CaCommonName(const std::string& hostName, time_t now) {
  char made[16] = {};
  tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(made, sizeof made, "%Y-%m-%d", &utc);
  const std::string prefix = "vorn-host CA ";
  const std::string suffix = std::string(" ") + made;
  return prefix + hostName.substr(0, kNameFieldLimit - prefix.size() - suffix.size()) + suffix;
}

std::string CaRootUnit(const std::string& root) {
  const std::string prefix = "root ";
  const std::string elided = "...";
  if (prefix.size() + root.size() <= kNameFieldLimit) return prefix + root;
  const size_t kept = kNameFieldLimit - prefix.size() - elided.size();
  std::string tail = root.substr(root.size() - kept);
  // Never start inside a UTF-8 sequence.
  while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.erase(0, 1);
  return prefix + elided + tail;
}

std::unique_ptr<CertificateAuthority> CertificateAuthority::Load(const std::string& root, std::string& error) {
  const CaFiles files = CaFilesOf(root);
  const File certificateFile = OpenForReading(files.certificate);
  vorn_tls::Certificate certificate(certificateFile ? PEM_read_X509(certificateFile.get(), nullptr, nullptr, nullptr)
                                                    : nullptr);
  if (!certificate) {
    error = OpenSslError("cannot read the CA certificate " + files.certificate +
                         " (vorn-host init or vorn-host ca --renew makes one)");
    return nullptr;
  }
  const File keyFile = OpenForReading(files.key);
  Key key(keyFile ? PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    error = OpenSslError("cannot read the CA key " + files.key);
    return nullptr;
  }
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    error = OpenSslError("the CA key " + files.key + " does not belong to " + files.certificate);
    return nullptr;
  }
  return std::unique_ptr<CertificateAuthority>(new CertificateAuthority(std::move(certificate), std::move(key)));
}

std::string CertificateAuthority::CertificatePem() const {
  const Bio memory(BIO_new(BIO_s_mem()));
  if (!memory || PEM_write_bio_X509(memory.get(), certificate_.get()) != 1) return "";
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

bool MakeCertificateAuthority(const std::string& root, CaCreation creation, bool& made, std::string& error) {
  made = false;
  const CaFiles files = CaFilesOf(root);
  std::error_code ignored;
  if (creation == CaCreation::kWhenMissing && fs::exists(files.key, ignored) && fs::exists(files.certificate, ignored))
    return true;
  if (!MakeDirectory(files.directory, error)) return false;
  const Key key = GenerateP256Key(error);
  if (!key) return false;
  const vorn_tls::Certificate certificate = IssueCertificate(CaFields(root), key.get(), nullptr, key.get(), error);
  if (!certificate || !WriteCa(files, key.get(), certificate.get(), error)) return false;
  made = true;
  return true;
}

}  // namespace vorn_tls
