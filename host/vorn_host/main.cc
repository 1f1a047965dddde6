// vorn-host: the substitute host process of the web-upload module.

#include <iostream>
#include <string>
#include <vector>

#include "host/vorn_host/commands.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: vorn-host COMMAND [ARGUMENTS]\n\ncommands:\n";
  for (const vorn_host::Command& command : vorn_host::Commands())
    out << "  " << command.usage << "\n      " << command.summary << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(std::cerr);
    return vorn_host::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(std::cout);
    return vorn_host::kExitOk;
  }
  const vorn_host::Command* command = vorn_host::FindCommand(name);
  if (command == nullptr) {
    std::cerr << "vorn-host: unknown command " << name << "\n";
    PrintUsage(std::cerr);
    return vorn_host::kExitUsage;
  }
  vorn_host::Arguments arguments;
  std::string error;
  const vorn_host::CommandCall call{*command, arguments};
  if (!vorn_host::Arguments::Parse(std::vector<std::string>(argv + 2, argv + argc), arguments, error))
    return call.UsageError(error);
  return command->run(call);
}
