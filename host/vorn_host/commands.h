#pragma once
// The command table of vorn-host. A command is one source file
// command_<name>.cc defining its function, and one line in commands.def.

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/vorn_host/arguments.h"

namespace vorn_host {

struct Command;

// One invocation of a command.
struct CommandCall {
  const Command& command;
  const Arguments& arguments;

  // Prints the problem and the command's usage; the exit code of a usage error.
  int UsageError(std::string_view problem) const;
};

struct Command {
  const char* name;
  int (*run)(const CommandCall& call);
  const OptionList& options;
  const char* usage;
  const char* summary;
  const char* example;

  // Usage, summary, options and example, for --help.
  void PrintHelp(std::ostream& out) const;
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints "vorn-host: <message>" on standard error; the exit code of a failure.
int Fail(std::string_view message);

// "1 file", "2 files", "0 files": the count and the noun in its number.
std::string Counted(size_t count, std::string_view one, std::string_view many);

// Reads the words after the command's name and runs it: its help, a usage
// error, or the command itself. The exit code.
int RunCommand(const Command& command, const std::vector<std::string>& words);

// The program's version, for --version.
const char* Version();

}  // namespace vorn_host
