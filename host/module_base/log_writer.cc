#include "host/module_base/log_writer.h"

#include <time.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <vector>

#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"
#include "platform/code_page.h"

namespace vorn_host {
namespace {

constexpr int32_t kResultNotOpen = kResultFailed;
constexpr char kDefaultMaxBytes[] = "10485760";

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

// framework.ini [log] module_level: a level number; none lets every line
// the module writes through. A value that is no number is said once and
// lets every line through too: the log loses nothing by a typing error.
int32_t FileLevel(const std::string& root) {
  const std::string text = FrameworkSetting(root, "log", "module_level", "");
  if (text.empty()) return INT32_MIN;
  char* end = nullptr;
  const long level = std::strtol(text.c_str(), &end, 10);
  if (*end == '\0' && level >= INT32_MIN && level <= INT32_MAX) return static_cast<int32_t>(level);
  std::cerr << "vorn-host: framework.ini [log] module_level: expected a level number (25, 30, 35), found \"" << text
            << "\"; every line is written" << std::endl;
  return INT32_MIN;
}

uint64_t MaxBytes(const std::string& root) {
  return std::strtoull(FrameworkSetting(root, "log", "module_max_bytes", kDefaultMaxBytes).c_str(), nullptr, 10);
}

// Every writer of the process, for ReopenLogFiles. Never destroyed, like
// the observers.
struct Writers {
  std::mutex lock;
  std::set<LogWriter*> all;
};
Writers& AllWriters() {
  static auto* const writers = new Writers;
  return *writers;
}

// The lines a thread holds, by writer; written at the latest once they pass
// kMaxHeldBytes, so that a request that logs much holds little.
struct HeldLines {
  LogWriter* writer;
  std::string lines;
};
constexpr size_t kMaxHeldBytes = 64 * 1024;
thread_local bool holdingLines = false;
thread_local std::vector<HeldLines> heldLines;

std::string* HeldFor(LogWriter* writer) {
  for (HeldLines& held : heldLines)
    if (held.writer == writer) return &held.lines;
  return &heldLines.emplace_back(HeldLines{writer, {}}).lines;
}

}  // namespace

LogWriter::LogWriter()
    : SmartObject(iid::kLogWriter),
      directory_(LoadFrameworkSettings(CurrentRoot()).logDirectory),
      fileLevel_(FileLevel(CurrentRoot())),
      maxBytes_(MaxBytes(CurrentRoot())) {
  std::lock_guard guard(AllWriters().lock);
  AllWriters().all.insert(this);
}

LogWriter::~LogWriter() {
  std::lock_guard guard(AllWriters().lock);
  AllWriters().all.erase(this);
}

int32_t LogWriter::Open(const char16_t* name, int32_t) {
  if (name == nullptr || *name == u'\0') return kResultInvalidArgument;
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  const std::string path = directory_ + "/" + platform::Utf16ToBytes(platform::kCodePageUtf8, name) + ".log";
  std::lock_guard guard(fileLock_);
  std::string error;
  return file_.Open(path, maxBytes_, "log", error) ? kResultOk : kResultNotOpen;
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
  if (level < fileLevel_) return kResultOk;
  const std::string line = FormatLine(body, level);
  std::lock_guard guard(fileLock_);
  if (file_.Path().empty()) return kResultNotOpen;
  if (!holdingLines) return file_.Append(line) ? kResultOk : kResultFailed;
  std::string& held = *HeldFor(this);
  held += line;
  if (held.size() < kMaxHeldBytes) return kResultOk;
  const bool written = file_.Append(held);
  held.clear();
  return written ? kResultOk : kResultFailed;
}

void LogWriter::AppendHeld(const std::string& lines) {
  std::lock_guard guard(fileLock_);
  if (!file_.Path().empty()) file_.Append(lines);
}

void HoldLogLines(bool hold) {
  holdingLines = hold;
  if (hold || heldLines.empty()) return;
  // Under the registry's lock a writer cannot end meanwhile.
  std::lock_guard guard(AllWriters().lock);
  for (const HeldLines& held : heldLines)
    if (!held.lines.empty() && AllWriters().all.count(held.writer) != 0) held.writer->AppendHeld(held.lines);
  heldLines.clear();
}

void ObserveLogLines(VornLogLineObserver observer, void* context) { LineObservers().Set(observer, context); }

void LogWriter::Reopen() {
  std::lock_guard guard(fileLock_);
  std::string error;
  if (!file_.Path().empty() && !file_.Reopen(error)) std::cerr << "vorn-host: " << error << std::endl;
}

void ReopenLogFiles() {
  std::lock_guard guard(AllWriters().lock);
  for (LogWriter* writer : AllWriters().all) writer->Reopen();
}

}  // namespace vorn_host
