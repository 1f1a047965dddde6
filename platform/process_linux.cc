#include <unistd.h>

#include <cstdio>

#include "platform/code_page.h"
#include "platform/process.h"

namespace platform {
namespace {
thread_local uint32_t lastError = 0;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }
uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

void OutputDebugString(const char16_t* text) {
  if (text == nullptr) return;
  std::string line = Utf16ToBytes(kCodePageUtf8, text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace platform
