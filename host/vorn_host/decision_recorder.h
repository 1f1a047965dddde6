#pragma once
// What a front end (the forward proxy, the ICAP service) does with each
// request the module judged: one line in the decision log and the counts
// the metrics page shows. Both front ends call one DecisionRecorder, from
// any number of threads.
//
// The decision log is JSON lines in a file (framework.ini [log] decisions):
// time (RFC 3339, UTC), client, method, host, url, destination, files (name,
// size and, when the module classified its bytes, true_type), verdict, rule, audit_stored, popup_shown,
// policy_generation, decision_ms. The file is appended to with O_APPEND (so logrotate's copytruncate is safe), moved to
// PATH.1 when it would pass [log] decisions_max_bytes, and reopened on Reopen (SIGHUP). When standard error is a
// terminal each decision is also a short timestamped line there. Requests not inspected are counted but logged only
// when asked (--log-all).
//
// Every request a front end took ends in RecordAnswer, whatever became of
// it: a request the front end answered itself (refused, timed out, failed
// upstream, a tunnel relayed unread or closed) gets a decision-log line of
// its own (time, client, method, host, url, destination, status, outcome,
// reason); each is counted by outcome; and with the access log on
// (framework.ini [log] access = true) each is one JSON line there, rotated
// like the decision log.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/rotating_file.h"
#include "host/proxy/answered_request.h"
#include "host/runtime/request_outcome.h"
#include "host/runtime/service_observers.h"

namespace vorn_host {

// One judged request as the front end saw it.
struct Decision {
  std::chrono::system_clock::time_point time;
  std::string client;        // the client's address
  std::string destination;   // ADDRESS:PORT the request was going to
  std::string_view request;  // the request as judged
  const RequestOutcome* outcome = nullptr;
  std::chrono::nanoseconds latency{0};  // how long the module took
  uint64_t policyGeneration = 0;
};

// The request line's method and target and the Host field of a request.
struct RequestSummary {
  std::string method;
  std::string target;
  std::string host;
};
RequestSummary SummarizeRequest(std::string_view request);

// The decision as one JSON object, without a line end.
std::string DecisionJson(const Decision& decision);
// The short line for a terminal, without a line end.
std::string DecisionLine(const Decision& decision);
// A request the front end answered itself, as a decision-log object
// without a line end.
std::string AnswerJson(const vorn_proxy::AnsweredRequest& answered);
// Any request, as an access-log object without a line end.
std::string AccessJson(const vorn_proxy::AnsweredRequest& answered);

struct DecisionLogSettings {
  std::string path;  // empty: no file
  uint64_t maxBytes = 0;
  bool logAll = false;      // not-inspected requests too
  bool toTerminal = false;  // the short line on standard error
  std::string accessPath;   // empty: no access log
  uint64_t accessMaxBytes = 0;
};

// framework.ini [log] decisions (a path, relative to the root),
// decisions_max_bytes (default 10485760), access (true: the access log
// access.jsonl in the log directory, [paths] log) and access_max_bytes
// (default 10485760). False with `error` set when access is neither true
// nor false.
bool ReadDecisionLogSettings(const std::string& root, DecisionLogSettings& settings, std::string& error);

// Counters of the metrics page.
class ServiceMetrics {
 public:
  // What the recorder cannot count itself, read when the page is made.
  struct Gauges {
    int64_t openConnections = -1;  // -1: not known to this front end
    uint64_t auditWriteFailures = 0;
    uint64_t auditAnsweredBeforeStored = 0;
    uint64_t auditHeld = 0;
    // Files the approvals hold (the dispatch database, or the cache of the
    // PostgreSQL store); -1: none in use (bypass).
    int64_t dispatchApprovals = -1;
    StoreCounts store;
  };

  void Count(const Decision& decision);
  void CountAnswer(vorn_proxy::AnswerOutcome outcome);
  void PolicyReloaded(uint64_t generation, bool accepted, std::chrono::system_clock::time_point when);
  // The Prometheus text exposition format.
  std::string Render(const Gauges& gauges) const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, uint64_t> judged_;  // (verdict, rule)
  std::map<vorn_proxy::AnswerOutcome, uint64_t> answers_;
  uint64_t bytes_ = 0;
  std::vector<uint64_t> latencyBuckets_ = std::vector<uint64_t>(kLatencyBounds.size(), 0);
  double latencySum_ = 0;
  uint64_t latencyCount_ = 0;
  uint64_t popups_ = 0;
  uint64_t policyGeneration_ = 0;
  int policyReloadAccepted_ = 1;
  double policyReloadTime_ = 0;

  static constexpr std::array<double, 10> kLatencyBounds{0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                         0.025,  0.05,  0.1,    0.5,   1.0};
};

class DecisionRecorder {
 public:
  DecisionRecorder() = default;
  DecisionRecorder(const DecisionRecorder&) = delete;
  DecisionRecorder& operator=(const DecisionRecorder&) = delete;

  // False with `error` set when a log file cannot be opened.
  bool Open(const DecisionLogSettings& settings, std::string& error);
  // Writes the decision's line (unless it was not inspected and not every
  // request is logged) and counts it.
  void Record(const Decision& decision);
  // How a request ended: counted by outcome, its access-log line, and its
  // decision-log line when the front end answered it itself.
  void RecordAnswer(const vorn_proxy::AnsweredRequest& answered);
  // Closes and opens the log files again: after logrotate moved them (SIGHUP).
  bool Reopen(std::string& error);

  ServiceMetrics& Metrics() { return metrics_; }
  const std::string& LogPath() const { return decisions_.Path(); }
  const std::string& AccessLogPath() const { return access_.Path(); }

 private:
  DecisionLogSettings settings_;
  std::mutex lock_;
  RotatingFile decisions_;
  RotatingFile access_;
  ServiceMetrics metrics_;
};

}  // namespace vorn_host
