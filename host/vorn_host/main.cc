// vorn-host: the substitute host process of the web-upload module.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/nearest_name.h"
#include "host/vorn_host/commands.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: vorn-host COMMAND [ARGUMENTS]\n"
         "       vorn-host COMMAND --help | vorn-host --help | vorn-host --version\n\ncommands:\n";
  for (const vorn_host::Command& command : vorn_host::Commands())
    out << "  " << command.usage << "\n      " << command.summary << "\n";
  out << "\nexample:\n  vorn-host init ~/vorn-root && vorn-host proxy --root ~/vorn-root\n";
}

// The problem and one usage line (the command meant, when there is one);
// the list of every command is --help's.
int UsageError(const std::string& problem, const vorn_host::Command* meant = nullptr) {
  std::cerr << "vorn-host: " << problem << "\nusage: vorn-host "
            << (meant != nullptr ? std::string(meant->usage) : "COMMAND [ARGUMENTS]")
            << "\n(vorn-host --help lists the commands)\n";
  return vorn_host::kExitUsage;
}

// "unknown command NAME", with the command a typing slip away from it.
int UnknownCommand(const std::string& name) {
  std::vector<std::string_view> names;
  for (const vorn_host::Command& command : vorn_host::Commands()) names.push_back(command.name);
  const std::string nearest = vorn_host::NearestName(name, names);
  if (nearest.empty()) return UsageError("unknown command " + name);
  return UsageError("unknown command " + name + " (did you mean " + nearest + "?)", vorn_host::FindCommand(nearest));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  const std::string name = argv[1];
  const std::vector<std::string> words(argv + 2, argv + argc);
  if (vorn_host::IsHelpWord(name) || name == "help") {
    const vorn_host::Command* command = words.empty() ? nullptr : vorn_host::FindCommand(words.front());
    if (!words.empty() && command == nullptr) return UnknownCommand(words.front());
    command == nullptr ? PrintUsage(std::cout) : command->PrintHelp(std::cout);
    return vorn_host::kExitOk;
  }
  if (name == "--version") {
    std::cout << "vorn-host " << vorn_host::Version() << "\n";
    return vorn_host::kExitOk;
  }
  if (name.starts_with("-")) return UsageError("unknown option " + name.substr(0, name.find('=')));
  const vorn_host::Command* command = vorn_host::FindCommand(name);
  if (command == nullptr) return UnknownCommand(name);
  return vorn_host::RunCommand(*command, words);
}
