#include "host/runtime/request_outcome.h"

#include <charconv>

namespace vorn_host {
namespace {

constexpr std::string_view kDecisionFunction =
    "CWebUploadBiz::DoPolicy::<lambda_a45aa40617d1aabeed676a28e8445443>::operator ()";
constexpr std::string_view kLinePrefix = "line:";
constexpr std::string_view kErrorSuffix = " LastError=";

constexpr std::string_view kFilePrefix = "filename:";
constexpr std::string_view kSizeSeparator = ", filesize:";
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
    case DecisionRule::kNotInspected: return "not inspected";
    case DecisionRule::kLargeFileForbidden: return "large file forbidden";
    case DecisionRule::kLargeFileAllowed: return "large file allowed";
    case DecisionRule::kWhiteList: return "white list";
    case DecisionRule::kFingerprintKnown: return "fingerprint known";
    case DecisionRule::kFingerprintUnknown: return "fingerprint unknown";
    case DecisionRule::kWebmailHeadAllowed: return "webmail head allowed";
    case DecisionRule::kWebmailRefused: return "webmail upload refused";
    case DecisionRule::kUnknown: break;
  }
  return "unknown";
}

DecisionRule RequestOutcome::Rule() const { return files.empty() ? chunkRule : files.back().rule; }

bool RequestOutcome::ReportStored() const {
  for (const AuditSubmission& report : reports)
    if (report.resultCode == 0) return true;
  return false;
}

std::string_view DecisionMessage(std::string_view line) {
  if (!line.starts_with(kLinePrefix)) return {};
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  line.remove_prefix(space + 1);
  if (!line.starts_with(kDecisionFunction) || !line.substr(kDecisionFunction.size()).starts_with(": ")) return {};
  line.remove_prefix(kDecisionFunction.size() + 2);
  const size_t suffix = line.rfind(kErrorSuffix);
  return suffix == std::string_view::npos ? line : line.substr(0, suffix);
}

void OutcomeBuilder::OnLogLine(std::string_view line) {
  const std::string_view message = DecisionMessage(line);
  if (!message.empty()) OnDecisionMessage(message);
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
  if (message.starts_with(kFilePrefix) && message.ends_with(kWhiteListSuffix)) {
    settleOpenFile(DecisionRule::kWhiteList);
    return;
  }
  if (message.starts_with(kFilePrefix) && message.ends_with(kFingerprintRefusedSuffix)) {
    settleOpenFile(DecisionRule::kFingerprintUnknown);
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
