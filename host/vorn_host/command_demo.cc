// vorn-host demo: the module in front of real uploads. On a temporary root
// with a policy of its own it starts a loopback origin server (three
// services: a white-listed file store, a file share and a 163 Mail stand-in)
// and the forward proxy, approves one file, sends a set of uploads through
// the proxy over real connections and prints what each got: the HTTP status
// the client saw and the module's verdict and rule. Then the audit records,
// and whether every upload was decided as the policy says (exit 0) or not
// (exit 1).

#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "host/common/text_file.h"
#include "host/dispatch_db/dispatch_store.h"
#include "host/proxy/forward_proxy.h"
#include "host/runtime/service_observers.h"
#include "host/vorn_host/audit_table.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/console_lines.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/loopback_http.h"
#include "host/vorn_host/outcome_table.h"
#include "host/vorn_host/root_layout.h"
#include "host/vorn_host/upload_requests.h"

namespace vorn_host {
namespace {

namespace fs = std::filesystem;

constexpr char kLoopback[] = "127.0.0.1";
constexpr std::chrono::milliseconds kExchangeTimeout{15'000};

// The origin server's services, by listener.
enum Service : size_t { kFileStore, kFileShare, kMail163, kServiceCount };
const std::vector<std::string> kServiceNames{"file store", "file share", "163 mail"};

constexpr char kPolicyMessage[] = ": this file may not leave the machine (vorn-host demo policy).";
// The large-file rule's limit, in MiB.
constexpr int kLargeFileLimit = 1;

// Uploads of unapproved files are refused, except .txt and .pdf files to the
// file store; files above 1 MiB are refused whatever they are.
std::string DemoPolicy(uint16_t fileStorePort) {
  return std::string(R"({
  "client_management": {
    "net_protection.web_upload.enabled": true,
    "net_protection.web_upload.large_file.enabled": true,
    "net_protection.web_upload.large_file.max_value": )") +
         std::to_string(kLargeFileLimit) + R"(,
    "net_protection.web_upload.large_file.permit": 0,
    "net_protection.web_upload.white_list.list": [ { "url": "127.0.0.1:)" +
         std::to_string(fileStorePort) +
         R"(", "type": "txt,pdf" } ],
    "net_protection.web_upload.dlp.enabled": true,
    "net_protection.web_upload.log_report.enabled": true,
    "net_protection.web_upload.message.enabled": true,
    "net_protection.web_upload.message": ")" +
         kPolicyMessage + R"("
  }
}
)";
}

// The module takes requests whose Host contains this pattern for 163 Mail:
// here the authority of the mail stand-in, which the proxy requires the
// Host field to name.
std::string DemoWebmailSettings(uint16_t mailPort) {
  return "[Webmail]\nMail163Host=127.0.0.1:" + std::to_string(mailPort) + "\n";
}

bool WriteFile(const fs::path& path, const std::string& text, std::string& error) {
  std::string reason;
  if (WriteTextFile(path.string(), text, reason)) return true;
  error = "cannot write " + path.string() + ": " + reason;
  return false;
}

std::string Filler(const std::string& seed, size_t size) {
  std::string text;
  while (text.size() < size) text += seed;
  text.resize(size);
  return text;
}

constexpr int32_t kNotInspected = 0;
constexpr int32_t kAllowed = 1;
constexpr int32_t kForbidden = 2;

struct DemoUpload {
  std::string description;
  std::string request;
  int32_t expectedVerdict;
  DecisionRule expectedRule;
};

struct DemoSetup {
  std::string approvedName = "contract.docx";
  std::string approvedContent = Filler("Contract between the parties. ", 5000);
};

// The authority of a service, which names it in the request target and in Host.
std::string Authority(const LoopbackServer& server, Service service) {
  return std::string(kLoopback) + ":" + std::to_string(server.Port(service));
}

// The 163 Mail stand-in is sent one attachment in three chunks: the first
// holds the start of the file's head, which the dispatch database does not
// know, so it is forbidden and the upload refused; the two after it are
// forbidden as chunks of a refused upload.
void AddMail163Upload(const LoopbackServer& server, std::vector<DemoUpload>& uploads) {
  const std::string attachment = Filler("quarterly figures;", 3000);
  const size_t chunk = attachment.size() / 3;
  for (size_t i = 0; i < 3; ++i) {
    const HeaderList headers{{"Content-Type", "application/octet-stream"},
                             {"Mail-Upload-name", "quarterly.xlsx"},
                             {"Mail-Upload-size", std::to_string(attachment.size())},
                             {"Mail-Upload-cmc", "demo-upload-1"}};
    const std::string target =
        "http://" + Authority(server, kMail163) + "/upxmail/upload?cid=demo-1&offset=" + std::to_string(i * chunk);
    uploads.push_back({"163 Mail quarterly.xlsx, chunk " + std::to_string(i + 1) + " of 3",
                       BodyRequest("POST", target, Authority(server, kMail163), headers,
                                   attachment.substr(i * chunk, i == 2 ? std::string::npos : chunk)),
                       kForbidden, i == 0 ? DecisionRule::kFingerprintUnknown : DecisionRule::kWebmailRefused});
  }
}

std::vector<DemoUpload> BuildUploads(const LoopbackServer& server, const DemoSetup& setup) {
  const std::string store = Authority(server, kFileStore), share = Authority(server, kFileShare);
  const HeaderList octetStream{{"Content-Type", "application/octet-stream"}};
  std::vector<DemoUpload> uploads{
      {"page view", GetRequest("http://" + share + "/index.html", share), kNotInspected, DecisionRule::kNotInspected},
      {"multipart report.pdf to the white-listed store",
       MultipartUpload("http://" + store + "/upload", store, "report.pdf", "%PDF-1.4 quarterly report\n"), kAllowed,
       DecisionRule::kWhiteList},
      {"multipart notes.txt to the share (unknown file)",
       MultipartUpload("http://" + share + "/api/files", share, "notes.txt", "meeting notes: salaries 2025\n"),
       kForbidden, DecisionRule::kFingerprintUnknown},
      {"multipart " + setup.approvedName + " to the share (approved)",
       MultipartUpload("http://" + share + "/api/files", share, setup.approvedName, setup.approvedContent), kAllowed,
       DecisionRule::kFingerprintKnown},
      {"raw PUT export.csv to the share",
       BodyRequest("PUT", "http://" + share + "/dav/export.csv", share, octetStream,
                   "id,name,iban\n1,A. Smith,DE00 1234\n"),
       kForbidden, DecisionRule::kFingerprintUnknown},
      {"chunked POST of a 1.5 MiB backup.tar to the share",
       ChunkedRequest("POST", "http://" + share + "/upload?filename=backup.tar", share, octetStream,
                      Filler("backup block ", 1536 * 1024), 64 * 1024),
       kForbidden, DecisionRule::kLargeFileForbidden},
  };
  AddMail163Upload(server, uploads);
  return uploads;
}

// Judges through the module and keeps each outcome for the demo's table;
// what the module showed the user goes on the proxy's refusal page.
class RecordingJudge final : public vorn_proxy::RequestJudge {
 public:
  explicit RecordingJudge(HostSession& session) : session_(session) {}

  vorn_proxy::JudgeResult Judge(size_t, const std::string& clientKey, const std::string& upstreamAddress,
                                uint16_t upstreamPort, std::string_view rawRequest) override {
    RequestOutcome outcome = session_.Module().JudgeObserved(upstreamAddress, upstreamPort, rawRequest, clientKey);
    vorn_proxy::JudgeResult result{outcome.verdict, ""};
    for (const ShownPopup& popup : outcome.popups) result.notification += popup.content;
    std::lock_guard guard(lock_);
    outcomes_.push_back(std::move(outcome));
    return result;
  }

  // The outcomes judged since the last call.
  std::vector<RequestOutcome> TakeOutcomes() {
    std::lock_guard guard(lock_);
    return std::exchange(outcomes_, {});
  }

 private:
  HostSession& session_;
  std::mutex lock_;
  std::vector<RequestOutcome> outcomes_;
};

// A forbidden upload is refused by the proxy; anything else reaches the server.
int ExpectedStatus(int32_t verdict) { return verdict == kForbidden ? 403 : 200; }

std::string Mismatch(const DemoUpload& upload, const HttpExchange& exchange,
                     const std::vector<RequestOutcome>& judged) {
  if (!exchange.failure.empty()) return exchange.failure;
  if (judged.size() != 1) return "judged " + std::to_string(judged.size()) + " times, not once";
  const RequestOutcome& outcome = judged.front();
  if (outcome.verdict != upload.expectedVerdict || outcome.Rule() != upload.expectedRule ||
      exchange.status != ExpectedStatus(upload.expectedVerdict))
    return "the policy says " + VerdictText(upload.expectedVerdict) + " (" + RuleName(upload.expectedRule) + ", HTTP " +
           std::to_string(ExpectedStatus(upload.expectedVerdict)) + ")";
  return {};
}

// The demo's settings on the laid-out root, and the approved file recorded.
bool PrepareRoot(const std::string& root, const LoopbackServer& server, const DemoSetup& setup, std::string& error) {
  const FrameworkSettings settings = LoadFrameworkSettings(root);
  const fs::path files = fs::path(root) / "demo-files";
  std::error_code failure;
  fs::create_directories(files, failure);
  DispatchStore store;
  FingerprintRecord recorded;
  return WriteFile(settings.policyFile, DemoPolicy(server.Port(kFileStore)), error) &&
         WriteFile(fs::path(settings.baseDirectory) / "vorn" / "VornWebFlowOutFileCtrl_Webmail.ini",
                   DemoWebmailSettings(server.Port(kMail163)), error) &&
         WriteFile(files / setup.approvedName, setup.approvedContent, error) &&
         store.Open(DispatchDatabasePath(settings), error) &&
         store.RecordFile((files / setup.approvedName).string(), recorded, error);
}

void PrintSetup(const std::string& root, const LoopbackServer& server, uint16_t proxyPort, const DemoSetup& setup) {
  std::cout << "framework root:  " << root << " (temporary)\n"
            << "origin server:   " << kServiceNames[kFileStore] << " " << Authority(server, kFileStore)
            << " (white-listed for .txt and .pdf), " << kServiceNames[kFileShare] << " "
            << Authority(server, kFileShare) << ", " << kServiceNames[kMail163] << " " << Authority(server, kMail163)
            << "\n"
            << "proxy:           " << kLoopback << ":" << proxyPort << "\n"
            << "policy:          uploads controlled; files above " << kLargeFileLimit
            << " MiB forbidden; reports and popups on\n"
            << "approved:        " << setup.approvedName << " (recorded in the dispatch database)\n\n";
}

int SendUploads(const std::vector<DemoUpload>& uploads, uint16_t proxyPort, RecordingJudge& judge) {
  OutcomeTable table(std::cout, {{"upload", 48}, {"status", 6, true}});
  table.PrintHeader();
  std::vector<std::string> mismatches;
  for (const DemoUpload& upload : uploads) {
    const HttpExchange exchange = ExchangeOverTcp(kLoopback, proxyPort, upload.request, kExchangeTimeout);
    const std::vector<RequestOutcome> judged = judge.TakeOutcomes();
    const std::string status = exchange.status != 0 ? std::to_string(exchange.status) : "-";
    RequestOutcome notJudged;
    notJudged.verdict = -1;
    table.PrintRow({upload.description, status}, judged.empty() ? notJudged : judged.back());
    const std::string mismatch = Mismatch(upload, exchange, judged);
    if (!mismatch.empty()) mismatches.push_back(upload.description + ": " + mismatch);
  }
  std::cout << "\n";
  for (const std::string& mismatch : mismatches) std::cout << "not as expected: " << mismatch << "\n";
  return static_cast<int>(mismatches.size());
}

void PrintAuditRecords(const std::string& root) {
  FlushAuditRecords();
  std::vector<AuditRecord> records;
  if (!ReadAuditRecords(AuditDatabasePath(root), records)) return;
  std::cout << "audit records (" << records.size() << "):\n";
  PrintAuditTable(std::cout, records);
  std::cout << "\n";
}

constexpr OptionSpec kOptions[] = {kModuleOption, kFrameworkDirOption};

}  // namespace

extern const OptionList kDemoOptions{kOptions};

int RunDemoCommand(const CommandCall& call) {
  std::string error;
  if (!call.arguments.Positional().empty()) return call.UsageError("demo takes no file arguments");
  const HostPaths paths = HostPathsFrom(call.arguments);
  const TemporaryDirectory temporary;
  if (temporary.Path().empty()) return Fail("cannot make a temporary framework root");
  const std::string& root = temporary.Path();
  std::vector<LaidOutFile> laidOut;
  if (!LayOutRoot(root, paths.frameworkDirectory, laidOut, error)) return Fail(error);

  LoopbackServer server;
  if (!server.Start(kServiceNames, error)) return Fail("cannot start the origin server: " + error);
  const DemoSetup setup;
  if (!PrepareRoot(root, server, setup, error)) return Fail(error);

  // The module's popup-action lines among the rows, in UTF-8.
  const ModuleConsole console(ModuleLines::kConverted);
  HostSession session;
  if (const SessionStart started = session.Start(root, paths); started != SessionStart::kStarted)
    return ExitCodeOf(started);
  RecordingJudge judge(session);
  vorn_proxy::ProxyOptions options;
  options.listenAddress = kLoopback;
  options.listenPort = 0;
  vorn_proxy::ForwardProxy proxy(options, judge);
  if (!proxy.Start(error)) return Fail("cannot start the proxy: " + error);

  PrintSetup(root, server, proxy.Port(), setup);
  const std::vector<DemoUpload> uploads = BuildUploads(server, setup);
  const int mismatches = SendUploads(uploads, proxy.Port(), judge);
  PrintAuditRecords(root);
  std::cout << "origin server answered: ";
  for (size_t service = 0; service < kServiceCount; ++service)
    std::cout << (service > 0 ? ", " : "") << kServiceNames[service] << " " << server.Answered(service);
  std::cout << " (forbidden uploads never reach it)\n";

  proxy.Stop();
  server.Stop();
  if (mismatches == 0) {
    std::cout << "all " << uploads.size() << " requests decided as the policy says\n";
    return kExitOk;
  }
  std::cout << mismatches << " of " << uploads.size() << " requests not decided as the policy says\n";
  return kExitFailure;
}

}  // namespace vorn_host
