#include "host/vorn_host/policy_watcher.h"

#include <sys/stat.h>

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

bool PolicyWatcher::CheckNow() {
  const Stamp current = Current();
  if (current == last_) return false;
  last_ = current;
  std::string text;
  if (!current.exists || !ReadTextFile(path_, text)) return false;
  deliver_(text);
  return true;
}

}  // namespace vorn_host
