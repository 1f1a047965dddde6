#pragma once
// The printf-style formatter of log lines, on UTF-16 text. wchar_t is 32-bit
// on Linux, so the C library's wide printf family cannot produce these lines.
//
// Directives: %d %i %u %x %X %s %c %%, with the flags - 0 + blank #, a width
// and a precision, and the length prefixes I64, ll (64-bit), l and h (32-bit,
// as on the platform the lines were designed for). Without a 64-bit prefix
// integers are taken as 32-bit. An argument that is missing or of the wrong
// kind formats as 0 (numbers) or as nothing (%s, %c); an unknown directive is
// copied as it stands.

#include <cstddef>
#include <span>

#include "diag/log.h"

namespace diag {

// Writes at most `capacity` units including the terminating NUL (longer text
// is cut and still terminated; nothing is written when capacity is 0) and
// returns the units the whole text needs without the NUL.
size_t FormatLogText(char16_t* out, size_t capacity, const char16_t* format, std::span<const LogArg> args);

}  // namespace diag
