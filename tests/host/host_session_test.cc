// A running host follows its policy file: after the file is edited and the
// change delivered, the real module's capability mask and verdicts follow
// the new policy.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/root_layout.h"
#include "tests/host/host_test_support.h"

namespace {

std::string TextUpload() {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"notes.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nmeeting notes\r\n--b--\r\n";
  return "POST /upload HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Switching the master switch off in the file turns an allowed upload into
// one not inspected, once the watcher has delivered the change.
TEST(HostSessionTest, LaterDecisionsFollowAnEditedPolicy) {
  host_test::TempDir root;
  const vorn_host::HostPaths paths = vorn_host::HostPathsFrom(vorn_host::Arguments());
  std::vector<vorn_host::LaidOutFile> files;
  std::string error;
  ASSERT_TRUE(vorn_host::LayOutRoot(root.Path(), paths.frameworkDirectory, files, error)) << error;

  vorn_host::HostSession session;
  ASSERT_EQ(session.Start(root.Path(), paths), vorn_host::SessionStart::kStarted);
  EXPECT_EQ(session.Module().Capabilities(), 12307u);
  // The default policy white-lists .txt files for files.example.test.
  EXPECT_EQ(session.Module().Judge("192.0.2.20", 80, TextUpload()), 1);
  EXPECT_EQ(session.FollowPolicy(), vorn_host::PolicyChange::kNone);

  const std::string policyPath = session.Settings().policyFile;
  std::string policy = host_test::ReadFile(policyPath);
  const std::string on = "\"net_protection.web_upload.enabled\": true";
  policy.replace(policy.find(on), on.size(), "\"net_protection.web_upload.enabled\": false");
  host_test::WriteFile(policyPath, policy);
  std::filesystem::last_write_time(policyPath, std::filesystem::last_write_time(policyPath) + std::chrono::seconds(5));

  EXPECT_EQ(session.FollowPolicy(), vorn_host::PolicyChange::kDelivered);
  EXPECT_EQ(session.Module().Capabilities(), 1u);
  EXPECT_EQ(session.Module().Judge("192.0.2.20", 80, TextUpload()), 0);
}

}  // namespace
