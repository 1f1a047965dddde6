#include "host/runtime/request_outcome.h"

#include <charconv>

namespace vorn_host {
namespace {

constexpr std::string_view kDecisionFunction =
    "CWebUploadBiz::DoPolicy::<lambda_a45aa40617d1aabeed676a28e8445443>::operator ()";
constexpr std::string_view kFingerprintFunction = "CDlpPreventLeakageBiz::DoProcess";
constexpr std::string_view kHeadDigestField = ", fileMd5_1K:";
constexpr std::string_view kLinePrefix = "line:";
constexpr std::string_view kErrorSuffix = " LastError=";

constexpr std::string_view kFilePrefix = "filename:";
constexpr std::string_view kSizeSeparator = ", filesize:";
constexpr std::string_view kTrueTypePrefix = "truetype:";
constexpr std::string_view kWhiteListSuffix = " is in WhiteUrlList, upload allowed";
constexpr std::string_view kFingerprintRefusedSuffix = " upload forbidden";

struct ExactMessage {
  std::string_view text;
  DecisionRule rule;
};
constexpr ExactMessage kChunkMessages[] = {
    {"webmail chunk allowed, its upload's head was allowed", DecisionRule::kWebmailHeadAllowed},
    {"webmail chunk forbidden, its upload was refused or abandoned", DecisionRule::kWebmailRefused},
};
constexpr ExactMessage kExactMessages[] = {
    {"large file upload forbidden", DecisionRule::kLargeFileForbidden},
    {"large file upload allowed", DecisionRule::kLargeFileAllowed},
    {"upload allowed", DecisionRule::kFingerprintKnown},
};

// "filename:<name>, filesize:<size>": the last separator counts, since the
// name may hold one too.
bool ReadFileLine(std::string_view message, FileOutcome& file) {
  if (!message.starts_with(kFilePrefix)) return false;
  const size_t separator = message.rfind(kSizeSeparator);
  if (separator == std::string_view::npos || separator < kFilePrefix.size()) return false;
  const std::string_view digits = message.substr(separator + kSizeSeparator.size());
  uint32_t size = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (failure != std::errc() || end != digits.data() + digits.size()) return false;
  file.name = std::string(message.substr(kFilePrefix.size(), separator - kFilePrefix.size()));
  file.size = size;
  return true;
}

}  // namespace

const char* RuleName(DecisionRule rule) {
  switch (rule) {
    case DecisionRule::kNotInspected:
      return "not inspected";
    case DecisionRule::kLargeFileForbidden:
      return "large file forbidden";
    case DecisionRule::kLargeFileAllowed:
      return "large file allowed";
    case DecisionRule::kWhiteList:
      return "white list";
    case DecisionRule::kFingerprintKnown:
      return "fingerprint known";
    case DecisionRule::kFingerprintUnknown:
      return "fingerprint unknown";
    case DecisionRule::kNoEngine:
      return "no engine";
    case DecisionRule::kDispatchMissing:
      return "dispatch database missing";
    case DecisionRule::kDispatchUnreadable:
      return "dispatch database unreadable";
    case DecisionRule::kDispatchBusy:
      return "dispatch database busy";
    case DecisionRule::kWebmailHeadAllowed:
      return "webmail head allowed";
    case DecisionRule::kWebmailRefused:
      return "webmail upload refused";
    case DecisionRule::kUnknown:
      break;
  }
  return "unknown";
}

DecisionRule RequestOutcome::Rule() const { return files.empty() ? chunkRule : files.back().rule; }

bool RequestOutcome::ReportStored() const {
  for (const AuditSubmission& report : reports)
    if (report.resultCode == 0) return true;
  return false;
}

namespace {

// The message of a module line "line:<n> <function>: <message> LastError=..."
// written by `function`; empty for any other line.
std::string_view MessageOf(std::string_view line, std::string_view function) {
  if (!line.starts_with(kLinePrefix)) return {};
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  line.remove_prefix(space + 1);
  if (!line.starts_with(function) || !line.substr(function.size()).starts_with(": ")) return {};
  line.remove_prefix(function.size() + 2);
  const size_t suffix = line.rfind(kErrorSuffix);
  return suffix == std::string_view::npos ? line : line.substr(0, suffix);
}

}  // namespace

std::string_view DecisionMessage(std::string_view line) { return MessageOf(line, kDecisionFunction); }

void OutcomeBuilder::OnLogLine(std::string_view line) {
  const std::string_view message = DecisionMessage(line);
  if (!message.empty()) return OnDecisionMessage(message);
  const std::string_view query = MessageOf(line, kFingerprintFunction);
  if (!query.empty()) OnFingerprintQuery(query);
}

// "fileName:<name>, fileMd5_1K:<digest>, sentCount_1K:<n>": the engine was
// asked about the open file.
void OutcomeBuilder::OnFingerprintQuery(std::string_view message) {
  if (!fileOpen_) return;
  // Later stretches' lines carry other digests; the head's came first.
  const size_t field = message.rfind(kHeadDigestField);
  if (field == std::string_view::npos) return;
  const std::string_view rest = message.substr(field + kHeadDigestField.size());
  outcome_.files.back().headDigest = std::string(rest.substr(0, rest.find(',')));
}

// A file that the fingerprint check lets go gets no line of its own: the
// next file's line, or the final "upload allowed", says so.
void OutcomeBuilder::OnDecisionMessage(std::string_view message) {
  auto settleOpenFile = [this](DecisionRule rule) {
    if (!fileOpen_) return;
    outcome_.files.back().rule = rule;
    fileOpen_ = false;
  };
  for (const ExactMessage& chunk : kChunkMessages) {
    if (message != chunk.text) continue;
    outcome_.chunkRule = chunk.rule;
    return;
  }
  for (const ExactMessage& exact : kExactMessages) {
    if (message != exact.text) continue;
    settleOpenFile(exact.rule);
    return;
  }
  if (message.starts_with(kTrueTypePrefix)) {
    if (fileOpen_) outcome_.files.back().trueType = std::string(message.substr(kTrueTypePrefix.size()));
    return;
  }
  if (message.starts_with(kFilePrefix) && message.ends_with(kWhiteListSuffix)) {
    settleOpenFile(DecisionRule::kWhiteList);
    return;
  }
  // The check asks the engine about every file it sees but an empty one;
  // a refusal without a question had no engine to ask.
  // An engine that met a fault of its database answered -1: the fault refused it.
  if (message.starts_with(kFilePrefix) && message.ends_with(kFingerprintRefusedSuffix)) {
    const bool asked = fileOpen_ && (!outcome_.files.back().headDigest.empty() || outcome_.files.back().size == 0);
    const DecisionRule fault = fileOpen_ ? outcome_.files.back().engineFault : DecisionRule::kUnknown;
    settleOpenFile(!asked                            ? DecisionRule::kNoEngine
                   : fault != DecisionRule::kUnknown ? fault
                                                     : DecisionRule::kFingerprintUnknown);
    return;
  }
  FileOutcome file;
  if (!ReadFileLine(message, file)) return;
  settleOpenFile(DecisionRule::kFingerprintKnown);
  outcome_.files.push_back(std::move(file));
  fileOpen_ = true;
}

void OutcomeBuilder::OnAuditRecord(const char* logType, const char* document, int32_t resultCode) {
  outcome_.reports.push_back({logType != nullptr ? logType : "", document != nullptr ? document : "", resultCode});
}

void OutcomeBuilder::OnDispatchFault(int32_t fault) {
  constexpr DecisionRule kFaults[] = {DecisionRule::kDispatchMissing, DecisionRule::kDispatchUnreadable,
                                      DecisionRule::kDispatchBusy};
  if (!fileOpen_ || fault < 1 || fault > 3) return;
  outcome_.files.back().engineFault = kFaults[fault - 1];
}

void OutcomeBuilder::OnPopup(int32_t windowId, const char* title, const char* content) {
  outcome_.popups.push_back({windowId, title != nullptr ? title : "", content != nullptr ? content : ""});
}

RequestOutcome OutcomeBuilder::Finish(int32_t verdict) {
  RequestOutcome outcome = std::move(outcome_);
  outcome.verdict = verdict;
  outcome_ = {};
  fileOpen_ = false;
  return outcome;
}

}  // namespace vorn_host
