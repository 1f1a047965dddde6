#pragma once
// One vorn-host process for the tests that talk to it while it runs: its
// standard output read line by line through a pipe, its standard error in a
// file, signals sent to it. VORN_HOST_PATH names the program.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace host_test {

struct Exit {
  int code = -1;
  std::string out;
};

// One vorn-host process; its standard output is read through a pipe, its
// standard error goes to a file.
class VornHostProcess {
 public:
  // `environment`: the child's environment, this process's when empty.
  VornHostProcess(const std::vector<std::string>& arguments, const std::string& errorPath,
                  const std::vector<std::string>& environment = {}) {
    int output[2];
    if (pipe(output) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{VORN_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> variablePointers;
    for (std::string& variable : variables) variablePointers.push_back(variable.data());
    variablePointers.push_back(nullptr);
    char** childEnvironment = environment.empty() ? environ : variablePointers.data();
    if (posix_spawn(&pid_, VORN_HOST_PATH, &actions, nullptr, pointers.data(), childEnvironment) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    output_ = output[0];
  }

  ~VornHostProcess() {
    if (pid_ > 0) Stop();
    if (output_ >= 0) close(output_);
  }

  // The next line of standard output; false once the process closed it.
  bool ReadLine(std::string& line) {
    line.clear();
    char c = 0;
    ssize_t got = 0;
    while ((got = read(output_, &c, 1)) == 1 && c != '\n') line += c;
    if (got != 1 && line.empty()) return false;
    out_ += line + "\n";
    return true;
  }

  // Interrupts the process and waits for it.
  Exit Stop() {
    Signal(SIGTERM);
    return Wait();
  }

  void Signal(int signal) const { kill(pid_, signal); }
  // The lines read so far.
  const std::string& Output() const { return out_; }
  pid_t Pid() const { return pid_; }

  Exit Wait() {
    std::string line;
    while (ReadLine(line)) {
    }
    Exit exit;
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) exit.code = WEXITSTATUS(status);
    pid_ = -1;
    exit.out = out_;
    return exit;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string out_;
};

}  // namespace host_test
