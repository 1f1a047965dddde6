// The policy watcher delivers the policy file's text once per change: first
// sight, edits, and a file that comes back after being removed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/vorn_host/policy_watcher.h"
#include "tests/host/host_test_support.h"

namespace {

class PolicyWatcherTest : public testing::Test {
 protected:
  PolicyWatcherTest() : path_(directory_ / "policy.json"), watcher_(path_, [this](const std::string& text) {
    delivered_.push_back(text);
  }) {}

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
  EXPECT_FALSE(watcher_.CheckNow());  // no file yet

  Edit("{\"a\": 1}", 1000);
  EXPECT_TRUE(watcher_.CheckNow());
  EXPECT_FALSE(watcher_.CheckNow());

  Edit("{\"a\": 2}", 2000);
  EXPECT_TRUE(watcher_.CheckNow());

  std::filesystem::remove(path_);
  EXPECT_FALSE(watcher_.CheckNow());
  Edit("{\"a\": 3}", 2000);
  EXPECT_TRUE(watcher_.CheckNow());

  EXPECT_EQ(delivered_, (std::vector<std::string>{"{\"a\": 1}", "{\"a\": 2}", "{\"a\": 3}"}));
}

// A rewrite that keeps the modification time but changes the size still counts.
TEST_F(PolicyWatcherTest, SizeChangeAloneCounts) {
  Edit("{}", 1000);
  EXPECT_TRUE(watcher_.CheckNow());
  Edit("{\"enabled\": false}", 1000);
  EXPECT_TRUE(watcher_.CheckNow());
  EXPECT_EQ(delivered_.back(), "{\"enabled\": false}");
}

}  // namespace
