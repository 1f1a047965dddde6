#pragma once
// Time stamps of the host's own lines and logs.

#include <chrono>
#include <string>

namespace vorn_host {

// "2026-05-01T14:03:07.250Z": RFC 3339, UTC, milliseconds.
std::string Rfc3339Utc(std::chrono::system_clock::time_point time);
inline std::string Rfc3339UtcNow() { return Rfc3339Utc(std::chrono::system_clock::now()); }

}  // namespace vorn_host
