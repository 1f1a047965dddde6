#include "host/module_base/log_writer.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"
#include "platform/code_page.h"

namespace vorn_host {
namespace {

constexpr int32_t kResultNotOpen = kResultFailed;

// "2024-05-01 14:03:07.123", local time.
std::string TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const size_t length = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + length, sizeof(text) - length, ".%03lld", static_cast<long long>(millis));
  return text;
}

// Never destroyed: lines logged from late static destructors still reach it.
ObserverSlot<VornLogLineObserver>& LineObservers() {
  static auto* const observers = new ObserverSlot<VornLogLineObserver>;
  return *observers;
}

// The line in UTF-8 without a line end: the module's lines carry none of
// their own, and one is added per line.
std::string LineBody(const char16_t* text) {
  std::string body = platform::Utf16ToBytes(platform::kCodePageUtf8, text);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  return body;
}

// Assembled in one buffer: a line is written for every statement logged.
std::string FormatLine(const std::string& body, int32_t level) {
  const std::string stamp = TimeStamp();
  const std::string levelText = std::to_string(level);
  std::string line;
  line.reserve(stamp.size() + levelText.size() + body.size() + 5);
  line.append(stamp).append(" [").append(levelText).append("] ").append(body).push_back('\n');
  return line;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

LogWriter::LogWriter() : SmartObject(iid::kLogWriter), directory_(LoadFrameworkSettings(CurrentRoot()).logDirectory) {}

LogWriter::~LogWriter() { CloseFile(); }

int32_t LogWriter::Open(const char16_t* name, int32_t) {
  if (name == nullptr || *name == u'\0') return kResultInvalidArgument;
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  const std::string path = directory_ + "/" + platform::Utf16ToBytes(platform::kCodePageUtf8, name) + ".log";
  std::lock_guard guard(fileLock_);
  CloseFile();
  file_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return file_ >= 0 ? kResultOk : kResultNotOpen;
}

int32_t LogWriter::SetLevel(int32_t level) {
  level_.store(level, std::memory_order_relaxed);
  return kResultOk;
}

int32_t LogWriter::Configure(const LogWriterSettings* settings) {
  return settings != nullptr ? kResultOk : kResultInvalidArgument;
}

int32_t LogWriter::Write(const char16_t* text, int32_t level) {
  if (text == nullptr) return kResultInvalidArgument;
  if (level < level_.load(std::memory_order_relaxed)) return kResultOk;
  const std::string body = LineBody(text);
  LineObservers().Notify(level, body.c_str());
  const std::string line = FormatLine(body, level);
  std::lock_guard guard(fileLock_);
  if (file_ < 0) return kResultNotOpen;
  return WriteAll(file_, line) ? kResultOk : kResultFailed;
}

void ObserveLogLines(VornLogLineObserver observer, void* context) { LineObservers().Set(observer, context); }

void LogWriter::CloseFile() {
  if (file_ >= 0) close(file_);
  file_ = -1;
}

}  // namespace vorn_host
