#pragma once
// The log statement: every diagnostic line of the module is written with
// VORN_LOG(level, function, message, args...). The function name and the
// message are UTF-16 literals (u"..."); the message is a printf-style format
// whose %s takes UTF-16 text (const char16_t*), %d/%u/%x take 32-bit
// integers, %I64d/%lld take 64-bit ones.
//
// Each statement frames the message as
//   line:<line> <function>: <message> LastError=<code> errno=<errno>
// reading the thread's last-error code and errno first, then writes the framed
// line if its level reaches the threshold configured in "dslog.dat".

#include <cstdint>
#include <initializer_list>
#include <string>

namespace diag {

inline constexpr int32_t kLevelRequest = 25;  // the per-request entry line
inline constexpr int32_t kLevelInfo = 30;     // progress, results and most failures
inline constexpr int32_t kLevelPolicyFailure = 35;

// One argument of a log line, as the formatter consumes it.
struct LogArg {
  enum class Kind { kSigned, kUnsigned, kText } kind;
  int64_t signedValue = 0;
  uint64_t unsignedValue = 0;
  const char16_t* text = nullptr;

  LogArg(int32_t v) : kind(Kind::kSigned), signedValue(v) {}
  LogArg(int64_t v) : kind(Kind::kSigned), signedValue(v) {}
  LogArg(bool v) : kind(Kind::kSigned), signedValue(v ? 1 : 0) {}
  LogArg(uint32_t v) : kind(Kind::kUnsigned), unsignedValue(v) {}
  LogArg(uint64_t v) : kind(Kind::kUnsigned), unsignedValue(v) {}
  // int64_t is long here; long long is a type of its own.
  LogArg(long long v) : kind(Kind::kSigned), signedValue(v) {}
  LogArg(unsigned long long v) : kind(Kind::kUnsigned), unsignedValue(v) {}
  LogArg(const char16_t* v) : kind(Kind::kText), text(v) {}
  LogArg(const std::u16string& v) : kind(Kind::kText), text(v.c_str()) {}
};

// The statement's steps; use VORN_LOG rather than calling it directly.
void LogStatement(int line, const char16_t* function, const char16_t* message, int32_t level,
                  std::initializer_list<LogArg> args);

}  // namespace diag

#define VORN_LOG(level, function, message, ...) ::diag::LogStatement(__LINE__, function, message, level, {__VA_ARGS__})
