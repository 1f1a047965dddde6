// The "dslog.dat" reading over any text: the threshold is one of the values
// the text can give, and the decimal reading agrees with the C library's.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diag/log_config.h"

namespace {

constexpr char kModuleKey[] = "VornWebFlowOutFileCtrl_log_level";

// strtoll on the text up to its first NUL, clamped to 32 bits.
int32_t LibraryDecimal(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (diag::DecimalValue(std::string_view(text.c_str())) != LibraryDecimal(text)) std::abort();

  diag::LogConfig config;
  config.threshold = INT32_MIN + 7;
  diag::ApplyLogConfigText(text, kModuleKey, config);
  // Only a "log_level" or module key line can change the threshold.
  const bool mayChange = text.find("log_level") != std::string::npos;
  if (!mayChange && config.threshold != INT32_MIN + 7) std::abort();
  if (config.debuggerOutput && text.find("log_to_debugview") == std::string::npos) std::abort();
  return 0;
}
