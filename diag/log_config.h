#pragma once
// The settings of the logger's configuration file "dslog.dat": key=value
// lines, read up to the first empty line.

#include <cstdint>
#include <string_view>

namespace diag {

inline constexpr int32_t kDefaultThreshold = 30;

struct LogConfig {
  int32_t threshold = kDefaultThreshold;
  bool debuggerOutput = false;
};

// Applies the lines of the file's text to `config`. Keys and values are taken
// byte for byte: "log_to_debugview" (on only for the value "1"), `moduleKey`
// (the module's own level, which wins over "log_level" wherever it stands) and
// "log_level".
void ApplyLogConfigText(std::string_view text, std::string_view moduleKey, LogConfig& config);

// The decimal value as atoi reads it: leading white space, a sign, digits up
// to the first non-digit; 0 without digits; clamped to the 32-bit range.
int32_t DecimalValue(std::string_view text);

}  // namespace diag
