#pragma once
// vorn-host as a user runs it, for the tests: a separate process on framework
// roots of the test's own, judged by its exit code, standard output and
// standard error. VORN_HOST_PATH names the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/host/host_test_support.h"

extern char** environ;

namespace host_test {

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs vorn-host with `arguments`, with a data home, temporary directory and
// application-data folder of the test's own so that nothing outside them is
// touched, and without a desktop session, so that popups are terminal lines.
class VornHostTest : public testing::Test {
 protected:
  std::vector<std::string> ChildEnvironment() const {
    std::vector<std::string> variables{"XDG_DATA_HOME=" + (scratch_ / "data"), "TMPDIR=" + scratch_.Path(),
                                       "VORN_COMMON_APPDATA=" + (scratch_ / "appdata")};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      const bool replaced = entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("TMPDIR=") ||
                            entry.starts_with("VORN_COMMON_APPDATA=") || entry.starts_with("VORN_HOST_ROOT=") ||
                            entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=");
      if (!replaced) variables.push_back(entry);
    }
    return variables;
  }

  static std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  // Starts vorn-host, its output going to files of the scratch directory;
  // 0 when it cannot be started.
  pid_t Start(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{VORN_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = ChildEnvironment();
    pid_t child = 0;
    if (posix_spawn(&child, VORN_HOST_PATH, &actions, nullptr, Pointers(words).data(), Pointers(environment).data()) !=
        0)
      child = 0;
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  Outcome Finish(pid_t child) {
    Outcome outcome;
    int status = 0;
    if (child != 0 && waitpid(child, &status, 0) == child)
      outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(scratch_ / "stdout");
    outcome.err = ReadFile(scratch_ / "stderr");
    return outcome;
  }

  Outcome Run(const std::vector<std::string>& arguments) { return Finish(Start(arguments)); }

  // A root laid out by init, its policy's master switch set to `enabled`.
  std::string InitRoot(bool enabled) {
    const std::string root = scratch_ / "root";
    EXPECT_EQ(Run({"init", root}).exitCode, 0);
    std::string policy = ReadFile(root + "/base/policy.json");
    const std::string on = "\"net_protection.web_upload.enabled\": true";
    const size_t at = policy.find(on);
    EXPECT_NE(at, std::string::npos);
    if (!enabled && at != std::string::npos)
      policy.replace(at, on.size(), "\"net_protection.web_upload.enabled\": false");
    WriteFile(root + "/base/policy.json", policy);
    return root;
  }

  TempDir scratch_;
};

}  // namespace host_test
