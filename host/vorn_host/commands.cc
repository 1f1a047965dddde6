#include "host/vorn_host/commands.h"

#include <iostream>

namespace vorn_host {

#define VORN_HOST_COMMAND(name, function, usage, summary) int function(const CommandCall& call);
#include "host/vorn_host/commands.def"
#undef VORN_HOST_COMMAND

namespace {
constexpr Command kCommands[] = {
#define VORN_HOST_COMMAND(name, function, usage, summary) {name, function, usage, summary},
#include "host/vorn_host/commands.def"
#undef VORN_HOST_COMMAND
};
}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

int CommandCall::UsageError(std::string_view problem) const {
  std::cerr << "vorn-host: " << problem << "\nusage: vorn-host " << command.usage << "\n";
  return kExitUsage;
}

int Fail(std::string_view message) {
  std::cerr << "vorn-host: " << message << "\n";
  return kExitFailure;
}

}  // namespace vorn_host
