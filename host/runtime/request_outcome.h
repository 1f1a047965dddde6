#pragma once
// What happened to one request, as the host can tell from outside the
// module: the verdict, the files the decision examined with the rule that
// settled each, the audit records submitted and the popups shown. The rule
// comes from the decision's own log lines, which the framework's log writer
// sees; they reach it only while the module's log threshold ("log_level" in
// dslog.dat) is at most 30 and its lines go to the log writer rather than the
// debugger.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_host {

enum class DecisionRule {
  kNotInspected,        // no file found, uploads not controlled, or not an inspected request
  kLargeFileForbidden,  // above the size limit, large files not permitted
  kLargeFileAllowed,    // above the size limit, large files permitted
  kWhiteList,           // its type is allowed for the destination
  kFingerprintKnown,    // the dispatch database lets it go
  kFingerprintUnknown,  // the fingerprint check refused it: the engine does not know the file
  kNoEngine,            // the fingerprint check refused it without asking: no usable engine
  kDispatchMissing,     // the engine could not ask: no dispatch database
  kDispatchUnreadable,  // the engine could not ask: the dispatch database is corrupt or not one
  kDispatchBusy,        // the engine could not ask: the dispatch database stayed locked
  kWebmailHeadAllowed,  // a webmail chunk with nothing to judge, of an upload whose head was allowed
  kWebmailRefused,      // a webmail chunk of an upload refused or abandoned before
  kUnknown,             // examined, but the deciding line was not seen
};

const char* RuleName(DecisionRule rule);

struct FileOutcome {
  std::string name;  // UTF-8, as the decision logs it
  uint32_t size = 0;
  DecisionRule rule = DecisionRule::kUnknown;
  std::string headDigest;  // of its first 1024 bytes, when the fingerprint check asked the engine
  std::string trueType;    // what its bytes are, when the decision logged it
  // The dispatch database fault the engine answered a question about it
  // with; kUnknown when none.
  DecisionRule engineFault = DecisionRule::kUnknown;
};

struct AuditSubmission {
  std::string logType;
  std::string document;
  int32_t resultCode = 0;  // 0: stored
};

struct ShownPopup {
  int32_t windowId = 0;
  std::string title;
  std::string content;  // the file name followed by the policy message
};

struct RequestOutcome {
  int32_t verdict = 0;
  std::vector<FileOutcome> files;  // in the order examined; the last one decided a forbidden request
  std::vector<AuditSubmission> reports;
  std::vector<ShownPopup> popups;
  // A webmail chunk that no file decided: what its upload's standing gave it.
  DecisionRule chunkRule = DecisionRule::kNotInspected;

  // The rule of the last file examined; without one, the chunk rule.
  DecisionRule Rule() const;
  // True when an audit record was submitted and stored.
  bool ReportStored() const;
};

// Builds an outcome from what the services saw, in the order they saw it.
class OutcomeBuilder {
 public:
  void OnLogLine(std::string_view line);
  void OnAuditRecord(const char* logType, const char* document, int32_t resultCode);
  void OnPopup(int32_t windowId, const char* title, const char* content);
  // The engine answered a question about the open file with a fault of its
  // database (VornDispatchFaultObserver's values).
  void OnDispatchFault(int32_t fault);
  // The outcome with `verdict`, the builder empty again. A file whose
  // deciding line was not seen keeps the rule kUnknown.
  RequestOutcome Finish(int32_t verdict);
  // What was seen so far of the request being judged.
  const RequestOutcome& SoFar() const { return outcome_; }

 private:
  void OnDecisionMessage(std::string_view message);

  void OnFingerprintQuery(std::string_view message);

  RequestOutcome outcome_;
  bool fileOpen_ = false;  // the last file's rule is still to be seen
};

// The message of a decision line ("line:<n> <decision function>: <message>
// LastError=<code> errno=<errno>"); empty for any other line.
std::string_view DecisionMessage(std::string_view line);

}  // namespace vorn_host
