#pragma once
// Follows the policy file while the host runs: each check compares the
// file's modification time, size and identity with those of the last check
// and, when they changed, reads the file and delivers its text, so that the
// module's later decisions follow the edited policy. Checks are made by the
// owner (between replayed requests, from a server's timer); one caller at a
// time.

#include <cstdint>
#include <functional>
#include <string>

namespace vorn_host {

class PolicyWatcher {
 public:
  using Delivery = std::function<void(const std::string& policyText)>;

  PolicyWatcher(std::string path, Delivery deliver);

  // Delivers the file's text when the file changed since the last check; the
  // first check delivers whenever the file exists. A missing or unreadable
  // file delivers nothing. True when a delivery was made.
  bool CheckNow();

  const std::string& Path() const { return path_; }

 private:
  struct Stamp {
    bool exists = false;
    int64_t modifiedNanoseconds = 0;
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const Stamp&) const = default;
  };
  Stamp Current() const;

  std::string path_;
  Delivery deliver_;
  Stamp last_;
};

}  // namespace vorn_host
