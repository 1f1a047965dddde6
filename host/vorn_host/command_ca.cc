// vorn-host ca: the root's local certificate authority, which signs the
// certificates the proxy answers intercepted tunnels with. Without options
// it describes the CA; --export FILE writes its certificate for clients to
// trust, --trust-help tells how, --renew replaces it (the old one is then
// to be distrusted everywhere it was trusted), --install-system puts it into
// Debian's system store (update-ca-certificates) and tells how to add it to
// the browsers' own NSS databases.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <iostream>

#include "host/common/text_file.h"
#include "host/tls/certificate_authority.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/system_program.h"

namespace vorn_host {
namespace {

std::string Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

std::string Text(const ASN1_TIME* time) {
  tm when{};
  char text[32] = {};
  if (ASN1_TIME_to_tm(time, &when) == 1) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &when);
  return text;
}

std::string SubjectText(X509* certificate) {
  char text[512] = {};
  X509_NAME_oneline(X509_get_subject_name(certificate), text, sizeof text);
  return text;
}

int Describe(const vorn_tls::CertificateAuthority& ca, const vorn_tls::CaFiles& files) {
  std::cout << "certificate " << files.certificate << "\n"
            << "key         " << files.key << " (readable by its owner only; whoever reads it can read "
            << "intercepted traffic)\n"
            << "subject     " << SubjectText(ca.Certificate()) << "\n"
            << "valid       " << Text(X509_get0_notBefore(ca.Certificate())) << " to "
            << Text(X509_get0_notAfter(ca.Certificate())) << "\n"
            << "SHA-256     " << Fingerprint(ca.Certificate()) << "\n";
  return kExitOk;
}

int Export(const vorn_tls::CertificateAuthority& ca, const std::string& path) {
  const std::string pem = ca.CertificatePem();
  if (path == "-") {
    std::cout << pem;
    return kExitOk;
  }
  std::string error;
  if (!WriteTextFile(path, pem, error)) return Fail("cannot write " + path + ": " + error);
  std::cout << "wrote the CA certificate to " << path << " (SHA-256 " << Fingerprint(ca.Certificate()) << ")\n";
  return kExitOk;
}

// Where Debian's update-ca-certificates takes local CAs from.
constexpr const char* kSystemCaFile = "/usr/local/share/ca-certificates/vorn-host-ca.crt";

void PrintNssHelp(const std::string& pem) {
  std::cout << "Chromium (the user's NSS database; certutil is in libnss3-tools; the first line makes the\n"
            << "database when Chromium has not run yet):\n"
            << "  [ -f $HOME/.pki/nssdb/cert9.db ] || { mkdir -p $HOME/.pki/nssdb && certutil -N --empty-password -d "
               "sql:$HOME/.pki/nssdb; }\n"
            << "  certutil -d sql:$HOME/.pki/nssdb -A -t C,, -n vorn-host-ca -i " << pem << "\n"
            << "  remove: certutil -d sql:$HOME/.pki/nssdb -D -n vorn-host-ca\n\n"
            << "Firefox (each profile has its own NSS database, made when the profile first runs; PROFILE is\n"
            << "its folder, e.g. $(ls -d $HOME/.mozilla/firefox/*.default*)):\n"
            << "  certutil -d sql:PROFILE -A -t C,, -n vorn-host-ca -i " << pem << "\n"
            << "  remove: certutil -d sql:PROFILE -D -n vorn-host-ca\n"
            << "  or Settings, Privacy & Security, Certificates, View Certificates, Authorities, Import "
               "(and Delete)\n\n";
}

// Root's rights are needed for both steps; the store is rebuilt only once
// the certificate is in place.
int InstallSystem(const vorn_tls::CertificateAuthority& ca) {
  const std::string updater = FindSystemProgram("update-ca-certificates");
  if (updater.empty()) return Fail("update-ca-certificates is not installed (Debian: apt-get install ca-certificates)");
  std::string failure;
  if (!WriteTextFile(kSystemCaFile, ca.CertificatePem(), failure))
    return Fail(std::string("cannot write ") + kSystemCaFile + ": " + failure +
                " (installing into the system store needs root)");
  const ProgramRun run = RunSystemProgram({updater});
  if (!run.started || run.exitCode != 0) {
    std::cerr << run.output;
    return Fail(updater + " failed: the CA is in " + kSystemCaFile + " but not yet in the system store");
  }
  std::cout << "installed the CA (SHA-256 " << Fingerprint(ca.Certificate()) << ") into the system store as "
            << kSystemCaFile << ":\n"
            << "curl, wget, Python's ssl module, Debian's Python requests and most programs trust it now;\n"
            << "Node needs NODE_EXTRA_CA_CERTS=" << kSystemCaFile << "\n"
            << "and a requests installed with pip REQUESTS_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt.\n"
            << "Browsers keep their own stores:\n\n";
  PrintNssHelp(kSystemCaFile);
  std::cout << "remove: sudo rm " << kSystemCaFile << " && sudo update-ca-certificates --fresh\n";
  return kExitOk;
}

int TrustHelp(const vorn_tls::CaFiles& files) {
  const std::string& pem = files.certificate;
  std::cout << "Clients trust the proxy's intercepted tunnels once they trust this CA certificate:\n"
            << "  " << pem << "\n"
            << "(or a copy: vorn-host ca --export FILE). Trust it only on this machine, for its own user.\n\n"
            << "Debian system store (curl, wget, Python's ssl module, most programs):\n"
            << "  sudo vorn-host ca --install-system --root THIS_ROOT   (or by hand:)\n"
            << "  sudo cp " << pem << " " << kSystemCaFile << "\n"
            << "  sudo update-ca-certificates\n"
            << "  remove: sudo rm " << kSystemCaFile << " && sudo update-ca-certificates --fresh\n\n";
  PrintNssHelp(pem);
  std::cout << "curl, for one command:\n"
            << "  curl --cacert " << pem << " --proxy http://127.0.0.1:3128 https://...\n\n"
            << "Python (these replace the default trust store: give a bundle holding the system's CAs too):\n"
            << "  cat /etc/ssl/certs/ca-certificates.crt " << pem << " > bundle.pem\n"
            << "  SSL_CERT_FILE=bundle.pem (ssl, urllib)   REQUESTS_CA_BUNDLE=bundle.pem (requests)\n\n"
            << "Java (the runtime's cacerts store):\n"
            << "  sudo keytool -importcert -cacerts -storepass changeit -alias vorn-host-ca -file " << pem << "\n"
            << "  remove: sudo keytool -delete -cacerts -storepass changeit -alias vorn-host-ca\n\n"
            << "After vorn-host ca --renew, remove the old certificate everywhere and trust the new one.\n";
  return kExitOk;
}

int Renew(const std::string& root, const vorn_tls::CaFiles& files) {
  bool made = false;
  std::string error;
  if (!vorn_tls::MakeCertificateAuthority(root, vorn_tls::CaCreation::kReplace, made, error)) return Fail(error);
  const std::unique_ptr<vorn_tls::CertificateAuthority> ca = vorn_tls::CertificateAuthority::Load(root, error);
  if (!ca) return Fail(error);
  std::cout << "made a new CA; the old key is gone from the root. A vorn-host proxy running on this root takes\n"
            << "the new CA within a second of this (at once on SIGHUP or systemctl reload) and says so in one line:\n"
            << "from then on every new intercepted tunnel gets a leaf signed by the new CA; tunnels opened before\n"
            << "keep the old CA's leaf until they close. Remove the old certificate from every client that\n"
            << "trusts it, and trust the new one (vorn-host ca --trust-help).\n";
  return Describe(*ca, files);
}

constexpr OptionSpec kOptions[] = {
    {"export", "FILE", "write the CA's certificate (PEM) to FILE, or to standard output for -"},
    {"trust-help", "", "print how to make clients trust the CA"},
    {"renew", "", "make a new CA in place of the old one"},
    {"install-system", "", "put the CA into the system store (update-ca-certificates; needs root)"},
    kRootOption};

}  // namespace

extern const OptionList kCaOptions{kOptions};

int RunCaCommand(const CommandCall& call) {
  std::string error;
  if (!call.arguments.Positional().empty()) return call.UsageError("ca takes no file arguments");
  const int actions = call.arguments.Has("export") + call.arguments.Has("trust-help") + call.arguments.Has("renew") +
                      call.arguments.Has("install-system");
  if (actions > 1) return call.UsageError("give one of --export, --trust-help, --renew and --install-system");
  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  const vorn_tls::CaFiles files = vorn_tls::CaFilesOf(root);
  if (call.arguments.Has("renew")) return Renew(root, files);
  if (call.arguments.Has("trust-help")) return TrustHelp(files);
  const std::unique_ptr<vorn_tls::CertificateAuthority> ca = vorn_tls::CertificateAuthority::Load(root, error);
  if (!ca) return Fail(error);
  if (call.arguments.Has("export")) return Export(*ca, call.arguments.Option("export"));
  if (call.arguments.Has("install-system")) return InstallSystem(*ca);
  return Describe(*ca, files);
}

}  // namespace vorn_host
