#pragma once
// The module over the substitute framework, in this process: a framework root
// laid out like `vorn-host init` does, with a policy of the test's choosing,
// and the requests the hardening tests send to it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/common/framework_root.h"
#include "host/runtime/module_host.h"
#include "host/vorn_host/root_layout.h"

namespace module_on_host {

// Uploads controlled, .txt and .pdf allowed to files.example.test, every other
// file checked against the dispatch database; reports on, popups off (a popup
// per forbidden request only slows the tests). `variant` changes the
// message and adds a white-list entry no request goes to: every variant gives
// every request the same verdict.
inline std::string Policy(int variant) {
  return R"({"client_management": {
  "net_protection.web_upload.enabled": true,
  "net_protection.web_upload.large_file.enabled": true,
  "net_protection.web_upload.large_file.max_value": 50,
  "net_protection.web_upload.large_file.permit": 0,
  "net_protection.web_upload.white_list.list": [{"url": "files.example.test", "type": "txt,pdf"},
    {"url": "unused)" +
         std::to_string(variant) + R"(.example", "type": "doc"}],
  "net_protection.web_upload.dlp.enabled": true,
  "net_protection.web_upload.log_report.enabled": true,
  "net_protection.web_upload.message.enabled": false,
  "net_protection.web_upload.message": "Blocked )" +
         std::to_string(variant) + R"(."}})";
}

// A framework root in a new temporary directory, in use by this process.
class FrameworkRoot {
 public:
  FrameworkRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-hardening-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    std::vector<vorn_host::LaidOutFile> files;
    std::string error;
    if (!vorn_host::LayOutRoot(pattern, VORN_FRAMEWORK_DIR, files, error)) return;
    path_ = pattern;
    settings_ = vorn_host::LoadFrameworkSettings(path_);
    WritePolicy(Policy(0));
    vorn_host::UseRoot(path_);
  }
  ~FrameworkRoot() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  FrameworkRoot(const FrameworkRoot&) = delete;
  FrameworkRoot& operator=(const FrameworkRoot&) = delete;

  bool Ready() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  const vorn_host::FrameworkSettings& Settings() const { return settings_; }
  void WritePolicy(const std::string& text) const { std::ofstream(settings_.policyFile, std::ios::trunc) << text; }

 private:
  std::string path_;
  vorn_host::FrameworkSettings settings_;
};

// A module object, initialised and given the root's policy; null on failure.
inline std::unique_ptr<vorn_host::ModuleHost> StartModule(const std::string& policy) {
  auto host = std::make_unique<vorn_host::ModuleHost>();
  vorn_host::LoadFailure failure;
  if (!host->Load(VORN_FRAMEWORK_DIR, VORN_MODULE_PATH, failure) || !host->Init()) return nullptr;
  host->DeliverPolicy(policy);
  return host;
}

inline std::string Request(const std::string& method, const std::string& host, const std::string& target,
                           const std::string& headers, const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string MultipartUpload(const std::string& target, const std::string& fileName, const std::string& content) {
  const std::string body =
      "--b0undary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
      fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--b0undary--\r\n";
  return Request("POST", "files.example.test", target, "Content-Type: multipart/form-data; boundary=b0undary\r\n",
                 body);
}

inline std::string OctetStreamUpload(const std::string& host, const std::string& target, const std::string& content) {
  return Request("PUT", host, target, "Content-Type: application/octet-stream\r\n", content);
}

// One chunk of a 163 Mail upload of `size` bytes in total.
inline std::string Mail163Chunk(const std::string& target, const std::string& name, const std::string& tag, size_t size,
                                const std::string& data) {
  return Request("POST", "mail.163.com", target,
                 "Content-Type: application/octet-stream\r\nMail-Upload-name: " + name + "\r\nMail-Upload-cmc: " + tag +
                     "\r\nMail-Upload-size: " + std::to_string(size) + "\r\n",
                 data);
}

inline std::string QQAnnouncement(const std::string& query, const std::string& path, const std::string& md5,
                                  size_t size) {
  return "GET /cgi-bin/ftnCreatefile?" + query + "&path=" + path + "&md5=" + md5 + "&size=" + std::to_string(size) +
         " HTTP/1.1\r\nHost: set3.mail.qq.com\r\n\r\n";
}

// A QQ Mail data chunk after an announcement by URL: the 161-byte chunk header, then the data.
inline std::string QQChunk(const std::string& target, const std::string& md5, const std::string& data) {
  return Request("POST", "sz.mail.ftn.qq.com", target,
                 "Content-Type: application/octet-stream\r\nDATA-MD5: " + md5 + "\r\n", std::string(161, 'H') + data);
}

}  // namespace module_on_host
