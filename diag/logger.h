#pragma once
// The two halves of a log statement: the configuration, read once from
// "dslog.dat" in the directory the framework names, and the writer, which
// sends a line to the framework's log writer or to the debugger output.
// Callers write VORN_LOG (diag/log.h); these are the steps it runs.

#include <cstdint>
#include <span>

#include "diag/log.h"

namespace diag {

// The module name that prefixes debugger output and opens the log writer.
inline constexpr char16_t kLogModuleName[] = u"VornWebFlowOutFileCtrl";

// True when the configuration was loaded before or has just been read; false
// while the framework's path service is missing (tried again next time) and
// when the directory is empty or the file cannot be opened (not tried again).
bool LoadLogConfig();

// True when the line was below the threshold or was handed over.
bool WriteLog(int32_t level, const char16_t* format, std::span<const LogArg> args);

}  // namespace diag
