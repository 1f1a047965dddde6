// The policy watcher delivers the policy file's text once per change: first
// sight, edits, and a file that comes back after being removed; a forced
// check (SIGHUP) tells an unchanged file from a changed one.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/vorn_host/policy_watcher.h"
#include "tests/host/host_test_support.h"

namespace {

using vorn_host::PolicyChange;

// A sound policy whose one setting tells the texts apart.
std::string Policy(int limit) {
  return "{\"client_management\": {\"net_protection.web_upload.large_file.max_value\": " + std::to_string(limit) + "}}";
}

class PolicyWatcherTest : public testing::Test {
 protected:
  PolicyWatcherTest()
      : path_(directory_ / "policy.json"),
        watcher_(path_, [this](const std::string& text) { delivered_.push_back(text); }) {}

  // Gives the file a new text and a modification time of its own, so that
  // two edits within the file system's time resolution still differ.
  void Edit(const std::string& text, long seconds) {
    host_test::WriteFile(path_, text);
    std::filesystem::last_write_time(path_, std::filesystem::file_time_type(std::chrono::seconds(seconds)));
  }

  host_test::TempDir directory_;
  std::string path_;
  std::vector<std::string> delivered_;
  vorn_host::PolicyWatcher watcher_;
};

TEST_F(PolicyWatcherTest, DeliversOncePerChange) {
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kRefused);  // no file yet

  Edit(Policy(1), 1000);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kDelivered);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kNone);

  Edit(Policy(2), 2000);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kDelivered);

  std::filesystem::remove(path_);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kRefused);
  Edit(Policy(3), 2000);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kDelivered);

  EXPECT_EQ(delivered_, (std::vector<std::string>{Policy(1), Policy(2), Policy(3)}));
}

// A rewrite that keeps the modification time but changes the size still counts.
TEST_F(PolicyWatcherTest, SizeChangeAloneCounts) {
  Edit(Policy(1), 1000);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kDelivered);
  Edit(Policy(1000), 1000);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kDelivered);
  EXPECT_EQ(delivered_.back(), Policy(1000));
}

// CheckAgain delivers in any case, and says whether the file had changed.
TEST_F(PolicyWatcherTest, CheckAgainTellsAnUnchangedFile) {
  Edit(Policy(1), 1000);
  EXPECT_EQ(watcher_.CheckNow(), PolicyChange::kDelivered);
  EXPECT_EQ(watcher_.CheckAgain(), PolicyChange::kRedelivered);
  Edit(Policy(2), 2000);
  EXPECT_EQ(watcher_.CheckAgain(), PolicyChange::kDelivered);
  Edit("{", 3000);
  EXPECT_EQ(watcher_.CheckAgain(), PolicyChange::kRefused);
  Edit(Policy(2), 2000);
  EXPECT_EQ(watcher_.CheckAgain(), PolicyChange::kDelivered);
  EXPECT_EQ(delivered_.size(), 4u);
}

}  // namespace
