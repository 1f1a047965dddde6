#include "host/vorn_host/commands.h"

#include <iostream>

namespace vorn_host {

#define VORN_HOST_COMMAND(name, function, options, usage, summary, example) \
  int function(const CommandCall& call);                                    \
  extern const OptionList options;
#include "host/vorn_host/commands.def"
#undef VORN_HOST_COMMAND

namespace {
constexpr Command kCommands[] = {
#define VORN_HOST_COMMAND(name, function, options, usage, summary, example) \
  {name, function, options, usage, summary, example},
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
  std::cerr << "vorn-host: " << problem << "\nusage: vorn-host " << command.usage << "\n(vorn-host " << command.name
            << " --help tells more)\n";
  return kExitUsage;
}

void Command::PrintHelp(std::ostream& out) const {
  out << "usage: vorn-host " << usage << "\n"
      << summary << "\n\noptions:\n"
      << OptionsHelp(options) << "\nexample:\n  " << example << "\n";
}

int RunCommand(const Command& command, const std::vector<std::string>& words) {
  Arguments arguments;
  std::string error;
  const CommandCall call{command, arguments};
  if (!Arguments::Parse(command.options, words, arguments, error)) return call.UsageError(error);
  if (arguments.HelpRequested()) {
    command.PrintHelp(std::cout);
    return kExitOk;
  }
  return command.run(call);
}

const char* Version() { return VORN_HOST_VERSION; }

std::string Counted(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

int Fail(std::string_view message) {
  std::cerr << "vorn-host: " << message << "\n";
  return kExitFailure;
}

}  // namespace vorn_host
