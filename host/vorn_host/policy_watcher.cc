#include "host/vorn_host/policy_watcher.h"

#include <sys/stat.h>

#include <ostream>

#include "host/common/console_format.h"
#include "host/common/text_file.h"

namespace vorn_host {

PolicyWatcher::PolicyWatcher(std::string path, Delivery deliver)
    : path_(std::move(path)), deliver_(std::move(deliver)) {}

PolicyWatcher::Stamp PolicyWatcher::Current() const {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) return {};
  return {true, static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_size), static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

PolicyChange PolicyWatcher::CheckNow() {
  const Stamp current = Current();
  if (current == last_) return PolicyChange::kNone;
  last_ = current;
  std::string text;
  if (!ReadTextFile(path_, text)) {
    refusal_ = CheckPolicyFile(path_);
    if (!refusal_) last_.reset();  // readable again already: looked at next time
    return refusal_ ? PolicyChange::kRefused : PolicyChange::kNone;
  }
  refusal_ = CheckPolicyText(text, path_);
  if (refusal_) return PolicyChange::kRefused;
  ++generation_;
  deliver_(text);
  return PolicyChange::kDelivered;
}

PolicyChange PolicyWatcher::CheckAgain() {
  const bool hadDelivered = !refusal_ && last_.has_value();
  const Stamp delivered = hadDelivered ? *last_ : Stamp{};
  last_.reset();
  const PolicyChange change = CheckNow();
  const bool unchanged = hadDelivered && last_.has_value() && *last_ == delivered;
  return change == PolicyChange::kDelivered && unchanged ? PolicyChange::kRedelivered : change;
}

void ReportPolicyChange(const PolicyWatcher& watcher, PolicyChange change, std::ostream& out) {
  const std::string generation = std::to_string(watcher.Generation());
  if (change == PolicyChange::kDelivered)
    out << FormatConsoleLine("info", "policy",
                             {{"file", watcher.Path()}, {"result", "delivered"}, {"generation", generation}}) +
               "\n"
        << std::flush;
  else if (change == PolicyChange::kRedelivered)
    out << FormatConsoleLine("info", "policy",
                             {{"file", watcher.Path()}, {"result", "unchanged"}, {"generation", generation}}) +
               "\n"
        << std::flush;
  else if (change == PolicyChange::kRefused && watcher.LastRefusal())
    out << FormatConsoleLine("warning", "policy",
                             {{"file", watcher.Path()},
                              {"result", "refused"},
                              {"generation", generation},
                              {"problem", watcher.LastRefusal()->Describe()}}) +
               "\n"
        << std::flush;
}

}  // namespace vorn_host
