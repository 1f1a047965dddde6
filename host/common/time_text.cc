#include "host/common/time_text.h"

#include <time.h>

#include <cstdio>

namespace vorn_host {

std::string Rfc3339Utc(std::chrono::system_clock::time_point time) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(milliseconds / 1000);
  tm utc{};
  char text[40];
  if (gmtime_r(&seconds, &utc) == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0)
    return std::to_string(milliseconds / 1000);
  char withFraction[48];
  std::snprintf(withFraction, sizeof withFraction, "%s.%03dZ", text, static_cast<int>(milliseconds % 1000));
  return withFraction;
}

}  // namespace vorn_host
