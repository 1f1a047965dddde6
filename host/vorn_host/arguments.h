#pragma once
// The words of one vorn-host command: options written "--name value" or
// "--name=value", flags written "--name" alone, and positional arguments in
// their order.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_host {

// The options that take no value.
inline constexpr std::string_view kFlagOptions[] = {"bypass",     "list",  "json",         "print-squid-conf",
                                                    "trust-help", "renew", "intercept-tls"};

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

// "ADDR:PORT" with a port up to 65535; an IPv6 address is written in
// brackets, which `address` does not keep.
bool ParseAddressAndPort(const std::string& text, std::string& address, uint16_t& port);

}  // namespace vorn_host
