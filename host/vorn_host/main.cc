// vorn-host: the substitute host process of the web-upload module.

#include <iostream>
#include <string>
#include <vector>

#include "host/vorn_host/commands.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: vorn-host COMMAND [ARGUMENTS]\n"
         "       vorn-host COMMAND --help | vorn-host --help | vorn-host --version\n\ncommands:\n";
  for (const vorn_host::Command& command : vorn_host::Commands())
    out << "  " << command.usage << "\n      " << command.summary << "\n";
  out << "\nexample:\n  vorn-host init ~/vorn-root && vorn-host proxy --root ~/vorn-root\n";
}

int UsageError(const std::string& problem) {
  std::cerr << "vorn-host: " << problem << "\n";
  PrintUsage(std::cerr);
  return vorn_host::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  const std::string name = argv[1];
  const std::vector<std::string> words(argv + 2, argv + argc);
  if (vorn_host::IsHelpWord(name) || name == "help") {
    const vorn_host::Command* command = words.empty() ? nullptr : vorn_host::FindCommand(words.front());
    if (!words.empty() && command == nullptr) return UsageError("unknown command " + words.front());
    command == nullptr ? PrintUsage(std::cout) : command->PrintHelp(std::cout);
    return vorn_host::kExitOk;
  }
  if (name == "--version") {
    std::cout << "vorn-host " << vorn_host::Version() << "\n";
    return vorn_host::kExitOk;
  }
  if (name.starts_with("-")) return UsageError("unknown option " + name.substr(0, name.find('=')));
  const vorn_host::Command* command = vorn_host::FindCommand(name);
  if (command == nullptr) return UsageError("unknown command " + name);
  return vorn_host::RunCommand(*command, words);
}
