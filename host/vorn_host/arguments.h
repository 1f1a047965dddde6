#pragma once
// The words of one vorn-host command: options written "--name value" or
// "--name=value", and positional arguments in their order.

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_host {

class Arguments {
 public:
  // False with `error` set when an option lacks its value.
  static bool Parse(const std::vector<std::string>& words, Arguments& arguments, std::string& error);

  const std::vector<std::string>& Positional() const { return positional_; }
  bool Has(const std::string& option) const { return options_.contains(option); }
  std::string Option(const std::string& option, const std::string& fallback = "") const;
  // False with `error` naming the first option that is not in `known`.
  bool OnlyOptions(std::initializer_list<std::string_view> known, std::string& error) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
};

}  // namespace vorn_host
