#include "host/vorn_host/arguments.h"

#include <algorithm>
#include <charconv>

namespace vorn_host {
namespace {

const OptionSpec* FindOption(OptionList options, std::string_view name) {
  const auto found = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == name; });
  return found == options.end() ? nullptr : &*found;
}

// A word that reads as an option, never as a value: "-x", "--name". A lone
// "-" (standard input, by custom) is a value.
bool LooksLikeOption(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

}  // namespace

bool IsHelpWord(std::string_view word) { return word == "-h" || word == "--help"; }

bool Arguments::Parse(OptionList options, const std::vector<std::string>& words, Arguments& arguments,
                      std::string& error) {
  const auto endOfOptions = std::find(words.begin(), words.end(), "--");
  arguments.helpRequested_ = std::any_of(words.begin(), endOfOptions, IsHelpWord);
  if (arguments.helpRequested_) return true;
  for (auto word = words.begin(); word != endOfOptions; ++word) {
    if (!LooksLikeOption(*word)) {
      arguments.positional_.push_back(*word);
      continue;
    }
    const size_t equals = word->find('=');
    const std::string name = word->substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* option = word->starts_with("--") ? FindOption(options, name) : nullptr;
    if (option == nullptr) {
      error = "unknown option " + word->substr(0, equals);
      return false;
    }
    if (option->valueName.empty()) {
      if (equals != std::string::npos) {
        error = "option --" + name + " takes no value";
        return false;
      }
      arguments.options_[name] = "";
    } else if (equals != std::string::npos) {
      arguments.options_[name] = word->substr(equals + 1);
    } else if (word + 1 == endOfOptions || LooksLikeOption(*(word + 1))) {
      error = "option --" + name + " needs a value (" + std::string(option->valueName) + ")";
      return false;
    } else {
      ++word;
      arguments.options_[name] = *word;
    }
  }
  if (endOfOptions != words.end())
    arguments.positional_.insert(arguments.positional_.end(), endOfOptions + 1, words.end());
  return true;
}

std::string Arguments::Option(const std::string& option, const std::string& fallback) const {
  const auto found = options_.find(option);
  return found == options_.end() ? fallback : found->second;
}

std::string OptionsHelp(OptionList options) {
  const auto spelling = [](const OptionSpec& option) {
    return "--" + std::string(option.name) + (option.valueName.empty() ? "" : " " + std::string(option.valueName));
  };
  constexpr std::string_view kHelpSpelling = "-h, --help";
  size_t width = kHelpSpelling.size();
  for (const OptionSpec& option : options) width = std::max(width, spelling(option).size());
  std::string text;
  const auto line = [&](const std::string& name, std::string_view help) {
    text += "  " + name + std::string(width - name.size() + 2, ' ') + std::string(help) + "\n";
  };
  for (const OptionSpec& option : options) line(spelling(option), option.help);
  line(std::string(kHelpSpelling), "show this help and exit");
  return text;
}

bool ParseAddressAndPort(const std::string& text, std::string& address, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, failure] = std::from_chars(first, last, port);
  if (failure != std::errc() || end != last || first == last) return false;
  address = host;
  return true;
}

bool ParseCount(const std::string& text, size_t& count) {
  const char* last = text.data() + text.size();
  const auto [end, failure] = std::from_chars(text.data(), last, count);
  return failure == std::errc() && end == last && !text.empty();
}

bool ParsePortList(const std::string& text, std::vector<uint16_t>& ports) {
  ports.clear();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    size_t port = 0;
    if (!ParseCount(text.substr(start, comma - start), port) || port == 0 || port > 65535) return false;
    ports.push_back(static_cast<uint16_t>(port));
    start = comma + 1;
  }
  return !ports.empty();
}

}  // namespace vorn_host
