#pragma once
// The words of one vorn-host command, read against the options the command
// declares: "--name value" or "--name=value" for an option with a value,
// "--name" alone for a flag, positional arguments in their order, and "--"
// ending the options. "-h" and "--help" anywhere ask for the command's help.
// A word beginning with "-" is never taken as an option's value, so that a
// mistyped option is reported, not swallowed ("init -h" never makes "./-h").

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_host {

// One option a command accepts.
struct OptionSpec {
  std::string_view name;       // without the leading "--"
  std::string_view valueName;  // how the help names its value; empty for a flag
  std::string_view help;       // one line for the command's help
};
using OptionList = std::span<const OptionSpec>;

// The options every command that loads the module or works on a root shares.
inline constexpr OptionSpec kRootOption{"root", "DIR",
                                        "the framework root (default: $VORN_HOST_ROOT, else ~/.local/share/vorn-host)"};
inline constexpr OptionSpec kModuleOption{"module", "PATH", "the module to load (default: the one of this build)"};
inline constexpr OptionSpec kFrameworkDirOption{"framework-dir", "DIR",
                                                "where the framework libraries are (default: those of this build)"};

class Arguments {
 public:
  // Reads `words` against `options`. False with `error` set for an unknown
  // option, a missing value, or a value given to a flag; a request for help
  // is no error (HelpRequested()).
  static bool Parse(OptionList options, const std::vector<std::string>& words, Arguments& arguments,
                    std::string& error);

  const std::vector<std::string>& Positional() const { return positional_; }
  bool Has(const std::string& option) const { return options_.contains(option); }
  std::string Option(const std::string& option, const std::string& fallback = "") const;
  bool HelpRequested() const { return helpRequested_; }

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
  bool helpRequested_ = false;
};

// "-h" or "--help".
bool IsHelpWord(std::string_view word);

// The options' part of a command's help: one line each, names aligned.
std::string OptionsHelp(OptionList options);

// "ADDR:PORT" with a port up to 65535; an IPv6 address is written in
// brackets, which `address` does not keep.
bool ParseAddressAndPort(const std::string& text, std::string& address, uint16_t& port);

// A decimal count: digits only, no sign, no blanks.
bool ParseCount(const std::string& text, size_t& count);

// "PORT[,PORT...]", each from 1 to 65535.
bool ParsePortList(const std::string& text, std::vector<uint16_t>& ports);

}  // namespace vorn_host
