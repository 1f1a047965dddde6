#pragma once
// The command table of vorn-host. A command is one source file
// command_<name>.cc defining its function, and one line in commands.def.

#include <span>
#include <string>
#include <string_view>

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
  const char* usage;
  const char* summary;
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints "vorn-host: <message>" on standard error; the exit code of a failure.
int Fail(std::string_view message);

}  // namespace vorn_host
