#include "host/vorn_host/root_layout.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "host/common/framework_root.h"
#include "host/common/text_file.h"
#include "host/dispatch_db/dispatch_store.h"
#include "host/module_zerivuze/engine_signature.h"
#include "host/tls/certificate_authority.h"

namespace vorn_host {
namespace {

namespace fs = std::filesystem;

constexpr char kDispatchEngine[] = "DispatchDB.dll";
// The logger's settings with their defaults; an empty line would end the file.
constexpr char kDefaultLogConfig[] =
    "log_to_debugview=0\n"
    "log_level=30\n";

bool MakeDirectory(const fs::path& path, std::string& error) {
  std::error_code failure;
  fs::create_directories(path, failure);
  if (!failure) return true;
  error = "cannot create " + path.string() + ": " + failure.message();
  return false;
}

bool WriteIfMissing(const fs::path& path, const std::string& text, std::vector<LaidOutFile>& files,
                    std::string& error) {
  std::error_code unreadable;
  if (fs::exists(path, unreadable)) {
    // A file laid out earlier in the same run (the settings link of init
    // --system) is listed once, as written.
    const bool listed =
        std::any_of(files.begin(), files.end(), [&](const LaidOutFile& file) { return file.path == path.string(); });
    if (!listed) files.push_back({path.string(), false});
    return true;
  }
  std::string reason;
  if (!WriteTextFile(path.string(), text, reason)) {
    error = "cannot write " + path.string() + ": " + reason;
    return false;
  }
  files.push_back({path.string(), true});
  return true;
}

// The engine is copied afresh, so that a rebuilt one replaces the old copy,
// and signed with the root's key, which the module's signature check asks for.
bool InstallDispatchEngine(const std::string& root, const fs::path& from, const fs::path& toDirectory,
                           std::vector<LaidOutFile>& files, std::string& error) {
  std::error_code failure;
  if (!fs::exists(from, failure)) return true;
  const fs::path to = toDirectory / kDispatchEngine;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, failure);
  if (failure) {
    error = "cannot copy " + from.string() + " to " + to.string() + ": " + failure.message();
    return false;
  }
  if (!SignEngine(root, error)) return false;
  files.push_back({to.string(), true});
  files.push_back({SignaturePath(to.string()), true});
  return true;
}

// The engine's database, empty: files are approved into it afterwards. The
// engine never makes one, so that a removed database is noticed rather
// than silently replaced by an empty one.
bool MakeDispatchDatabase(const FrameworkSettings& settings, std::vector<LaidOutFile>& files, std::string& error) {
  const std::string path = DispatchDatabasePath(settings);
  std::error_code unreadable;
  const bool existed = fs::exists(path, unreadable);
  DispatchStore store;
  if (!store.Open(path, error)) return false;
  files.push_back({path, !existed});
  return true;
}

// The local CA that signs intercepted tunnels' certificates; an existing
// one is kept, as clients may trust it already.
bool MakeInterceptionCa(const std::string& root, std::vector<LaidOutFile>& files, std::string& error) {
  bool made = false;
  if (!vorn_tls::MakeCertificateAuthority(root, vorn_tls::CaCreation::kWhenMissing, made, error)) return false;
  const vorn_tls::CaFiles ca = vorn_tls::CaFilesOf(root);
  files.push_back({ca.certificate, made});
  files.push_back({ca.key, made});
  return true;
}

}  // namespace

const char* DefaultPolicyText() {
  return R"({
  "client_management": {
    "net_protection.web_upload.enabled": true,
    "net_protection.web_upload.large_file.enabled": true,
    "net_protection.web_upload.large_file.max_value": 50,
    "net_protection.web_upload.large_file.permit": 0,
    "net_protection.web_upload.white_list.list": [
      { "url": "files.example.test", "type": "txt,pdf" }
    ],
    "net_protection.web_upload.dlp.enabled": true,
    "net_protection.web_upload.log_report.enabled": true,
    "net_protection.web_upload.message.enabled": true,
    "net_protection.web_upload.message": ": this upload is not allowed by your organisation's data protection policy."
  },
  "failures": {}
}
)";
}

bool LayOutRoot(const std::string& root, const std::string& frameworkDirectory, std::vector<LaidOutFile>& files,
                std::string& error) {
  if (!MakeDirectory(root, error)) return false;
  if (!WriteIfMissing(fs::path(root) / kSettingsFileName, DefaultSettingsText(), files, error)) return false;
  const FrameworkSettings settings = LoadFrameworkSettings(root);
  const fs::path engineDirectory = fs::path(settings.baseDirectory) / "dlp" / "x86";
  for (const fs::path& directory :
       {engineDirectory, fs::path(settings.baseDirectory) / "vorn", fs::path(settings.logConfigDirectory),
        fs::path(settings.logDirectory), fs::path(settings.policyFile).parent_path()})
    if (!MakeDirectory(directory, error)) return false;
  return WriteIfMissing(settings.policyFile, DefaultPolicyText(), files, error) &&
         WriteIfMissing(fs::path(settings.logConfigDirectory) / "dslog.dat", kDefaultLogConfig, files, error) &&
         InstallDispatchEngine(root, fs::path(frameworkDirectory) / kDispatchEngine, engineDirectory, files, error) &&
         MakeDispatchDatabase(settings, files, error) && MakeInterceptionCa(root, files, error);
}

TemporaryDirectory::TemporaryDirectory() {
  const char* parent = getenv("TMPDIR");
  std::string pattern = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/vorn-host-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace vorn_host
