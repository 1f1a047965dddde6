#include "host/vorn_host/serving_sessions.h"

#include <signal.h>

#include <charconv>
#include <ctime>
#include <iostream>

namespace vorn_host {
namespace {

// How often the policy file is looked at while serving.
constexpr time_t kPolicyCheckSeconds = 1;

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// The popup's text when the module showed one, else the file that decided
// the request.
std::string Notification(const RequestOutcome& outcome) {
  std::string text;
  for (const ShownPopup& popup : outcome.popups) text += popup.content;
  if (text.empty() && !outcome.files.empty()) text = outcome.files.back().name + ": upload forbidden by policy";
  return text;
}

}  // namespace

bool ParseCount(const std::string& text, size_t& count) {
  const char* last = text.data() + text.size();
  const auto [end, failure] = std::from_chars(text.data(), last, count);
  return failure == std::errc() && end == last && !text.empty();
}

bool ReadWorkerCount(const Arguments& arguments, size_t& workers, std::string& error) {
  if (!arguments.Has("workers")) return true;
  if (ParseCount(arguments.Option("workers"), workers) && workers > 0 && workers <= kMaxWorkers) return true;
  error = "--workers needs a count from 1 to " + std::to_string(kMaxWorkers);
  return false;
}

bool StartSessions(const Arguments& arguments, size_t workers, HostSessions& sessions) {
  std::string root;
  if (!ExistingRoot(arguments, root)) return false;
  const HostPaths paths = HostPathsFrom(arguments);
  for (size_t worker = 0; worker < workers; ++worker) {
    sessions.push_back(std::make_unique<HostSession>());
    if (!sessions.back()->Start(root, paths)) return false;
  }
  return true;
}

void BlockStopSignals() {
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

int ServeUntilInterrupted(HostSessions& sessions, const std::function<void()>& onPolicyChange) {
  const sigset_t stopSignals = StopSignals();
  const timespec pause{kPolicyCheckSeconds, 0};
  while (sigtimedwait(&stopSignals, nullptr, &pause) < 0) {
    bool changed = false;
    for (const std::unique_ptr<HostSession>& session : sessions) changed = session->FollowPolicy() || changed;
    if (!changed) continue;
    std::cout << "policy file changed: delivered again" << std::endl;
    if (onPolicyChange) onPolicyChange();
  }
  return kExitOk;
}

vorn_proxy::JudgeResult ModuleJudge::Judge(size_t worker, const std::string& clientKey,
                                           const std::string& upstreamAddress, uint16_t upstreamPort,
                                           std::string_view rawRequest) {
  const RequestOutcome outcome = sessions_[worker]->Module().JudgeObserved(upstreamAddress, upstreamPort, rawRequest);
  if (outcome.verdict != kVerdictForbidden) return {outcome.verdict, ""};
  const std::string notification = Notification(outcome);
  const std::string_view line = std::string_view(notification).substr(0, notification.find_last_not_of("\r\n") + 1);
  const std::lock_guard guard(outputLock_);
  std::cout << "forbidden: " << clientKey << " -> " << upstreamAddress << ":" << upstreamPort << " "
            << RuleName(outcome.Rule()) << ": " << line << std::endl;
  return {outcome.verdict, notification};
}

void ModuleJudge::NoteUninspectedTunnel(const std::string& clientKey, const std::string& upstreamAddress,
                                        uint16_t upstreamPort) {
  const std::lock_guard guard(outputLock_);
  std::cout << "not inspected: " << clientKey << " -> " << upstreamAddress << ":" << upstreamPort
            << " TLS tunnel relayed" << std::endl;
}

}  // namespace vorn_host
