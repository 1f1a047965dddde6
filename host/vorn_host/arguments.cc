#include "host/vorn_host/arguments.h"

#include <algorithm>
#include <charconv>

namespace vorn_host {

bool Arguments::Parse(const std::vector<std::string>& words, Arguments& arguments, std::string& error) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      arguments.positional_.push_back(word);
      continue;
    }
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      arguments.options_[word.substr(2, equals - 2)] = word.substr(equals + 1);
      continue;
    }
    if (std::find(std::begin(kFlagOptions), std::end(kFlagOptions), word.substr(2)) != std::end(kFlagOptions)) {
      arguments.options_[word.substr(2)] = "";
      continue;
    }
    if (i + 1 == words.size()) {
      error = "option " + word + " needs a value";
      return false;
    }
    arguments.options_[word.substr(2)] = words[++i];
  }
  return true;
}

std::string Arguments::Option(const std::string& option, const std::string& fallback) const {
  const auto found = options_.find(option);
  return found == options_.end() ? fallback : found->second;
}

bool Arguments::OnlyOptions(std::initializer_list<std::string_view> known, std::string& error) const {
  for (const auto& [name, value] : options_) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    error = "unknown option --" + name;
    return false;
  }
  return true;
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

}  // namespace vorn_host
