// The module through INetFilterHandler::Filter with the substitute framework
// in process: one to eight requests to one module object, so that the
// webmail analysers carry their state from one request to the next; every
// verdict is 0, 1 or 2.
//
// Input: the raw requests, separated by lines "=====NEXT=====".
//
// The module object is made once per process; each input ends by completing
// any webmail upload it may have left pending.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "host/common/framework_root.h"
#include "host/runtime/module_host.h"
#include "host/runtime/service_observers.h"
#include "host/vorn_host/root_layout.h"

namespace {

constexpr std::string_view kSeparator = "\n=====NEXT=====\n";
constexpr size_t kMaxRequests = 8;

// The policy of a framework root laid out by `vorn-host init`, except that
// notifications are off: a popup per forbidden request only slows the run.
constexpr char kPolicy[] = R"({"client_management": {
  "net_protection.web_upload.enabled": true,
  "net_protection.web_upload.large_file.enabled": true,
  "net_protection.web_upload.large_file.max_value": 1,
  "net_protection.web_upload.large_file.permit": 0,
  "net_protection.web_upload.white_list.list": [
    {"url": "files.example.test", "type": "txt,pdf"}, {"url": "10.1.2.3:8080/up", "type": "doc"}],
  "net_protection.web_upload.dlp.enabled": true,
  "net_protection.web_upload.log_report.enabled": true,
  "net_protection.web_upload.message.enabled": false,
  "net_protection.web_upload.message": "Blocked."}})";

// The accumulation bound, which also bounds the decoding of a gzip or
// deflate body: a few bytes may inflate up to it, and the run's allocation
// limit is below the default bound.
constexpr char kWebmailSettings[] = "[Webmail]\nMaxAccumulatedBytes=4194304\n";

// In memory where the machine has it: the audit store and the framework's
// log write and sync files for every decided request, which on a disk would
// take most of each run.
const std::string& Root() {
  static const vorn_host::TemporaryDirectory root = [] {
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    return vorn_host::TemporaryDirectory();
  }();
  return root.Path();
}

vorn_host::ModuleHost& Host() {
  static vorn_host::ModuleHost host;
  return host;
}

std::string Request(const std::string& target, const std::string& host, const std::string& headers,
                    const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The input in lower case without blanks and line ends. A request belongs
// to a webmail service only by its Host (or X-EXHDR-REQUEST-HOST) value,
// whose bytes are the input's own, parted at most by folded line ends and
// the blanks after them; so a service's host pattern, the settings' default
// here, shows in this text when some request of the input may have been its.
std::string FoldedText(std::string_view input) {
  static const std::array<char, 256> kFolded = [] {
    std::array<char, 256> folded{};
    for (int c = 0; c < 256; ++c) folded[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char blank : {' ', '\t', '\r', '\n'}) folded[static_cast<unsigned char>(blank)] = '\0';
    return folded;
  }();
  std::string folded(input.size(), '\0');
  size_t length = 0;
  for (const char c : input) {
    folded[length] = kFolded[static_cast<unsigned char>(c)];
    length += folded[length] != '\0' || c == '\0';
  }
  folded.resize(length);
  return folded;
}

bool Mentions(const std::string& folded, std::initializer_list<std::string_view> hosts) {
  return std::any_of(hosts.begin(), hosts.end(),
                     [&folded](std::string_view host) { return folded.find(host) != std::string::npos; });
}

// Uploads that the webmail analysers complete at once, whatever they held:
// every input then starts from analysers with no upload in progress, as a
// new module object would (whose set-up is too slow to repeat per input).
// The 163 Mail upload announces no bytes and completes with its empty
// chunk, so nothing is judged; QQ Mail announces at least one byte, which
// its chunk hands over. An analyser only changes for requests of its
// service's hosts, so one that no request of the input may have reached is
// left as it is.
void CompletePendingWebmailUploads(std::string_view input) {
  const std::string folded = FoldedText(input);
  const std::string octetStream = "Content-Type: application/octet-stream\r\n";
  if (Mentions(folded, {"mail.163.com"}))
    Host().Judge(
        "10.1.2.3", 80,
        Request("/upxmail/upload?cid=reset", "mail.163.com",
                octetStream + "Mail-Upload-name: reset.txt\r\nMail-Upload-cmc: reset\r\nMail-Upload-size: 0\r\n", ""));
  if (!Mentions(folded, {"mail.qq.com", "mail.ftn.qq.com", "btfs.ftn.qq.com", "ctfs.ftn.qq.com"})) return;
  Host().Judge("10.1.2.3", 80,
               "GET /cgi-bin/ftnCreatefile?path=reset.txt&md5=reset&size=1 HTTP/1.1\r\nHost: mail.qq.com\r\n\r\n");
  Host().Judge("10.1.2.3", 80, Request("/ftn_handler/", "mail.ftn.qq.com", octetStream + "DATA-MD5: reset\r\n", "r"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<vorn_host::LaidOutFile> files;
  std::string error;
  if (Root().empty() || !vorn_host::LayOutRoot(Root(), VORN_FRAMEWORK_DIR, files, error)) std::abort();
  const vorn_host::FrameworkSettings settings = vorn_host::LoadFrameworkSettings(Root());
  std::ofstream(settings.policyFile, std::ios::trunc) << kPolicy;
  std::filesystem::create_directories(Root() + "/base/vorn");
  std::ofstream(Root() + "/base/vorn/VornWebFlowOutFileCtrl_Webmail.ini", std::ios::trunc) << kWebmailSettings;
  vorn_host::UseRoot(Root());
  vorn_host::LoadFailure failure;
  if (!Host().Load(VORN_FRAMEWORK_DIR, VORN_MODULE_PATH, failure) || !Host().Init()) std::abort();
  Host().DeliverPolicy(kPolicy);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (size_t i = 0; i < kMaxRequests && at <= input.size(); ++i) {
    const size_t end = std::min(input.find(kSeparator, at), input.size());
    // Copied so that a read past the request's last byte is caught.
    const std::string request(input.substr(at, end - at));
    const int32_t verdict = Host().Judge("10.1.2.3", 8080, request);
    if (verdict < 0 || verdict > 2) std::abort();
    at = end + kSeparator.size();
  }
  // Every input ends with as many frees as allocations, so that libFuzzer
  // neither runs it again nor scans for leaks (a stop-the-world heap scan)
  // but for a real leak: the webmail uploads it began are completed; the
  // module, which keeps its parser's state from one request to the next,
  // parses the same short request last every time; and the audit service,
  // which frees its records on its writer thread, has written them.
  CompletePendingWebmailUploads(input);
  Host().Judge("10.1.2.3", 80, "GET / HTTP/1.1\r\nHost: reset.test\r\n\r\n");
  vorn_host::FlushAuditRecords();
  return 0;
}
