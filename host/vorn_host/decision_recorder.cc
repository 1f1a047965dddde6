#include "host/vorn_host/decision_recorder.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/common/framework_root.h"
#include "host/common/time_text.h"
#include "host/runtime/module_host.h"
#include "text/text_utils.h"

namespace vorn_host {
namespace {

constexpr char kDefaultMaxBytes[] = "10485760";
constexpr char kAccessLogName[] = "access.jsonl";

// The shared store's families, only on a node whose store is PostgreSQL.
template <typename Family>
void RenderStore(const StoreCounts& store, const Family& family, std::string& page) {
  const auto line = [&](const char* name, const char* type, const char* help, uint64_t value) {
    family(name, type, help);
    page += std::string(name) + " " + std::to_string(value) + "\n";
  };
  if (store.approvalsEnabled) {
    line("vorn_store_approvals_connected", "gauge",
         "1 while the approval cache follows PostgreSQL; 0: it answers from its last copy.", store.approvalsConnected);
    line("vorn_store_approvals_loaded", "gauge", "1 once a copy of the approvals was read; 0: every file is refused.",
         store.approvalsLoaded);
    line("vorn_store_approvals_reloads_total", "counter", "Reads of the approvals table.", store.approvalReloads);
    line("vorn_store_approvals_disconnects_total", "counter", "Connections to PostgreSQL lost or refused.",
         store.approvalDisconnects);
  }
  if (store.shippingEnabled) {
    line("vorn_store_audit_connected", "gauge", "1 while audit records are shipped; 0: they wait in the local spool.",
         store.shippingConnected);
    line("vorn_store_audit_shipped_total", "counter", "Audit records the shared table took.", store.shipped);
    line("vorn_store_audit_duplicates_total", "counter", "Audit records shipped again and skipped as present.",
         store.duplicates);
    line("vorn_store_audit_ship_failures_total", "counter", "Batches of audit records not shipped.",
         store.shipFailures);
  }
}

std::string EscapedLabel(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

double Seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Text(JsonWriter& writer, const char* key, std::string_view value) {
  writer.Key(key);
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// What the decision log and the access log both say of a request.
void WriteAnswerFields(JsonWriter& writer, const vorn_proxy::AnsweredRequest& answered) {
  Text(writer, "time", Rfc3339Utc(answered.time));
  Text(writer, "client", answered.client);
  Text(writer, "method", answered.method);
  Text(writer, "host", answered.host);
  Text(writer, "url", answered.target);
  Text(writer, "destination", answered.destination);
  writer.Key("status");
  writer.Int(answered.status);
  Text(writer, "outcome", vorn_proxy::OutcomeLabel(answered.outcome));
  if (!answered.reason.empty()) Text(writer, "reason", answered.reason);
}

uint64_t MaxBytesSetting(const std::string& root, const char* key) {
  return std::strtoull(FrameworkSetting(root, "log", key, kDefaultMaxBytes).c_str(), nullptr, 10);
}

}  // namespace

RequestSummary SummarizeRequest(std::string_view request) {
  RequestSummary summary;
  const size_t headEnd = request.find("\r\n\r\n");
  const std::string_view head = request.substr(0, headEnd);
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const size_t space = line.find(' ');
  summary.method = std::string(line.substr(0, space));
  if (space != std::string_view::npos) {
    const std::string_view rest = line.substr(space + 1);
    summary.target = std::string(rest.substr(0, rest.find(' ')));
  }
  for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    const std::string_view field = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    const size_t colon = field.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(field.substr(0, colon), "host")) {
      summary.host = std::string(field.substr(colon + 1));
      TrimChars(summary.host, " \t");
      break;
    }
  }
  return summary;
}

std::string DecisionJson(const Decision& decision) {
  const RequestOutcome& outcome = *decision.outcome;
  const RequestSummary summary = SummarizeRequest(decision.request);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  const auto text = [&writer](const char* key, std::string_view value) {
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  text("time", Rfc3339Utc(decision.time));
  text("client", decision.client);
  text("method", summary.method);
  text("host", summary.host);
  text("url", summary.target);
  text("destination", decision.destination);
  writer.Key("files");
  writer.StartArray();
  for (const FileOutcome& file : outcome.files) {
    writer.StartObject();
    text("name", file.name);
    writer.Key("size");
    writer.Uint(file.size);
    if (!file.trueType.empty()) text("true_type", file.trueType);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("verdict");
  writer.Int(outcome.verdict);
  text("rule", RuleName(outcome.Rule()));
  writer.Key("audit_stored");
  writer.Bool(outcome.ReportStored());
  writer.Key("popup_shown");
  writer.Bool(!outcome.popups.empty());
  writer.Key("policy_generation");
  writer.Uint64(decision.policyGeneration);
  writer.Key("decision_ms");
  writer.Double(Seconds(decision.latency) * 1000);
  writer.EndObject();
  return buffer.GetString();
}

std::string AnswerJson(const vorn_proxy::AnsweredRequest& answered) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteAnswerFields(writer, answered);
  writer.EndObject();
  return buffer.GetString();
}

std::string AccessJson(const vorn_proxy::AnsweredRequest& answered) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteAnswerFields(writer, answered);
  writer.Key("request_bytes");
  writer.Uint64(answered.requestBytes);
  writer.Key("response_bytes");
  writer.Uint64(answered.responseBytes);
  writer.Key("duration_ms");
  writer.Double(Seconds(answered.Duration()) * 1000);
  writer.EndObject();
  return buffer.GetString();
}

std::string DecisionLine(const Decision& decision) {
  const RequestOutcome& outcome = *decision.outcome;
  const RequestSummary summary = SummarizeRequest(decision.request);
  std::string line = Rfc3339Utc(decision.time) + " " + decision.client + " " + summary.method + " " + summary.target;
  for (const FileOutcome& file : outcome.files) line += " " + file.name + " (" + std::to_string(file.size) + " bytes)";
  return line + ": " + std::to_string(outcome.verdict) + " " + VerdictName(outcome.verdict) + ", " +
         RuleName(outcome.Rule());
}

bool ReadDecisionLogSettings(const std::string& root, DecisionLogSettings& settings, std::string& error) {
  if (!FrameworkSetting(root, "log", "decisions", "").empty())
    settings.path = FrameworkPathSetting(root, "log", "decisions", "");
  settings.maxBytes = MaxBytesSetting(root, "decisions_max_bytes");
  const std::string access = FrameworkSetting(root, "log", "access", "false");
  if (access != "true" && access != "false") {
    error = "framework.ini [log] access: expected true or false, found \"" + access + "\"";
    return false;
  }
  if (access == "true")
    settings.accessPath = (std::filesystem::path(FrameworkPathSetting(root, "paths", "log", "log")) / kAccessLogName);
  settings.accessMaxBytes = MaxBytesSetting(root, "access_max_bytes");
  return true;
}

void ServiceMetrics::Count(const Decision& decision) {
  const RequestOutcome& outcome = *decision.outcome;
  const double seconds = Seconds(decision.latency);
  std::lock_guard guard(lock_);
  ++judged_[{VerdictName(outcome.verdict), RuleName(outcome.Rule())}];
  bytes_ += decision.request.size();
  for (size_t i = 0; i < kLatencyBounds.size(); ++i)
    if (seconds <= kLatencyBounds[i]) ++latencyBuckets_[i];
  latencySum_ += seconds;
  ++latencyCount_;
  popups_ += outcome.popups.size();
}

void ServiceMetrics::CountAnswer(vorn_proxy::AnswerOutcome outcome) {
  std::lock_guard guard(lock_);
  ++answers_[outcome];
}

void ServiceMetrics::PolicyReloaded(uint64_t generation, bool accepted, std::chrono::system_clock::time_point when) {
  std::lock_guard guard(lock_);
  policyGeneration_ = generation;
  policyReloadAccepted_ = accepted ? 1 : 0;
  policyReloadTime_ = std::chrono::duration<double>(when.time_since_epoch()).count();
}

std::string ServiceMetrics::Render(const Gauges& gauges) const {
  std::lock_guard guard(lock_);
  std::string page;
  const auto family = [&page](const char* name, const char* type, const char* help) {
    page += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  const auto number = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return std::string(text);
  };
  family("vorn_requests_total", "counter", "Requests taken, each once, by how it ended.");
  for (int outcome = 0; outcome <= static_cast<int>(vorn_proxy::AnswerOutcome::kClientLeft); ++outcome) {
    const auto known = answers_.find(static_cast<vorn_proxy::AnswerOutcome>(outcome));
    page += "vorn_requests_total{outcome=\"" +
            std::string(vorn_proxy::OutcomeLabel(static_cast<vorn_proxy::AnswerOutcome>(outcome))) + "\"} " +
            std::to_string(known == answers_.end() ? 0 : known->second) + "\n";
  }
  family("vorn_judged_requests_total", "counter", "Requests judged, by verdict and deciding rule.");
  for (const auto& [key, count] : judged_)
    page += "vorn_judged_requests_total{verdict=\"" + EscapedLabel(key.first) + "\",rule=\"" +
            EscapedLabel(key.second) + "\"} " + std::to_string(count) + "\n";
  family("vorn_judged_bytes_total", "counter", "Bytes of the requests judged.");
  page += "vorn_judged_bytes_total " + std::to_string(bytes_) + "\n";
  family("vorn_decision_seconds", "histogram", "Time the module took to judge a request.");
  for (size_t i = 0; i < kLatencyBounds.size(); ++i)
    page += "vorn_decision_seconds_bucket{le=\"" + number(kLatencyBounds[i]) + "\"} " +
            std::to_string(latencyBuckets_[i]) + "\n";
  page += "vorn_decision_seconds_bucket{le=\"+Inf\"} " + std::to_string(latencyCount_) + "\n";
  page += "vorn_decision_seconds_sum " + number(latencySum_) + "\n";
  page += "vorn_decision_seconds_count " + std::to_string(latencyCount_) + "\n";
  if (gauges.openConnections >= 0) {
    family("vorn_open_connections", "gauge", "Client connections open now.");
    page += "vorn_open_connections " + std::to_string(gauges.openConnections) + "\n";
  }
  family("vorn_popups_total", "counter", "Popups shown to the user.");
  page += "vorn_popups_total " + std::to_string(popups_) + "\n";
  family("vorn_audit_write_failures_total", "counter", "Audit records not stored: refused by the database or dropped.");
  page += "vorn_audit_write_failures_total " + std::to_string(gauges.auditWriteFailures) + "\n";
  family("vorn_audit_answered_before_stored_total", "counter",
         "Requests answered before their audit record was stored: the store was slow, unwritable or full.");
  page += "vorn_audit_answered_before_stored_total " + std::to_string(gauges.auditAnsweredBeforeStored) + "\n";
  family("vorn_audit_records_held", "gauge", "Audit records held in memory, not stored yet.");
  page += "vorn_audit_records_held " + std::to_string(gauges.auditHeld) + "\n";
  if (gauges.dispatchApprovals >= 0) {
    family("vorn_dispatch_approvals", "gauge",
           "Files approved (the dispatch database, or the PostgreSQL store's cache); 0: missing, empty or unreadable, "
           "every file checked is refused.");
    page += "vorn_dispatch_approvals " + std::to_string(gauges.dispatchApprovals) + "\n";
  }
  RenderStore(gauges.store, family, page);
  family("vorn_policy_generation", "gauge", "How many policies were delivered: the generation in force.");
  page += "vorn_policy_generation " + std::to_string(policyGeneration_) + "\n";
  family("vorn_policy_last_reload_success", "gauge", "1 when the last policy file looked at was accepted, 0 refused.");
  page += "vorn_policy_last_reload_success " + std::to_string(policyReloadAccepted_) + "\n";
  family("vorn_policy_last_reload_timestamp_seconds", "gauge",
         "When the policy file was last looked at after a change.");
  page += "vorn_policy_last_reload_timestamp_seconds " + number(policyReloadTime_) + "\n";
  return page;
}

bool DecisionRecorder::Open(const DecisionLogSettings& settings, std::string& error) {
  std::lock_guard guard(lock_);
  settings_ = settings;
  return decisions_.Open(settings.path, settings.maxBytes, "decision log", error) &&
         access_.Open(settings.accessPath, settings.accessMaxBytes, "access log", error);
}

bool DecisionRecorder::Reopen(std::string& error) {
  std::lock_guard guard(lock_);
  return decisions_.Reopen(error) && access_.Reopen(error);
}

void DecisionRecorder::Record(const Decision& decision) {
  metrics_.Count(decision);
  if (decision.outcome->verdict == kVerdictNotInspected && !settings_.logAll) return;
  const std::string json = DecisionJson(decision) + "\n";
  std::lock_guard guard(lock_);
  decisions_.Append(json);
  if (settings_.toTerminal) std::cerr << DecisionLine(decision) << std::endl;
}

void DecisionRecorder::RecordAnswer(const vorn_proxy::AnsweredRequest& answered) {
  metrics_.CountAnswer(answered.outcome);
  const bool local = vorn_proxy::AnsweredLocally(answered.outcome);
  const std::string decision = local ? AnswerJson(answered) + "\n" : std::string();
  const std::string access = access_.Path().empty() ? std::string() : AccessJson(answered) + "\n";
  std::lock_guard guard(lock_);
  if (local) decisions_.Append(decision);
  if (!access.empty()) access_.Append(access);
}

}  // namespace vorn_host
