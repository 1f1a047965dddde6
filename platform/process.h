#pragma once
// Thread and process identity, the per-thread last-error code and debugger output.

#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// The code left by the platform layer's last call on this thread (the failed
// call's errno, 0 on success).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// One line on standard error: the text in UTF-8 and a line feed.
void OutputDebugString(const char16_t* text);

}  // namespace platform
