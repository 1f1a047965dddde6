#include "diag/log.h"

namespace diag {
void LogStatement(int, const char16_t*, const char16_t*, int32_t, std::initializer_list<LogArg>) {}
}  // namespace diag
