#pragma once
// Runs a system program (nft, update-ca-certificates) for a command that
// changes the system, with its arguments given word by word (no shell),
// the input written to its standard input and its output collected.

#include <string>
#include <string_view>
#include <vector>

namespace vorn_host {

struct ProgramRun {
  bool started = false;  // false: the program is not installed (or cannot run)
  int exitCode = -1;     // -1 when it ended by a signal
  std::string output;    // standard output and standard error, interleaved
};

// The program's path: found on PATH, else in /usr/sbin or /sbin, where
// Debian keeps system tools that a user's PATH may lack. Empty when absent.
std::string FindSystemProgram(std::string_view name);

// `arguments` includes the program's path first. `input` is written whole
// before the output is read, so the program must not answer more than a
// pipe holds (64 KiB) before it has read it all.
ProgramRun RunSystemProgram(const std::vector<std::string>& arguments, std::string_view input = {});

}  // namespace vorn_host
