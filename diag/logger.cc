#include "diag/logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "diag/log_config.h"
#include "diag/log_format.h"
#include "framework/service_access.h"
#include "framework/text_conversion.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace diag {
namespace {

constexpr size_t kFrameUnits = 4096;
constexpr size_t kShortFrameUnits = 512;
constexpr char16_t kFrameFormat[] = u"line:%d %s: %s LastError=%d errno=%d";
constexpr char16_t kConfigFileName[] = u"dslog.dat";
constexpr int32_t kLargeLogLevel = 25;
constexpr uint32_t kLargeLogFileBytes = 500u * 1048576u;

// The threshold and the output switch are written only while the
// configuration is loaded, under the lock, and read without it; once
// `configLoaded` is set they no longer change.
struct LoggerState {
  std::mutex configLock;
  std::atomic<bool> configLoaded{false};
  std::atomic<int32_t> threshold{kDefaultThreshold};
  std::atomic<bool> debuggerOutput{false};
};

// Never destroyed, so that statements in late static destructors still work.
LoggerState& State() {
  static LoggerState* const state = new LoggerState;
  return *state;
}

const std::string& ModuleLevelKey() {
  static const std::string key = Utf16ToUtf8(kLogModuleName) + "_log_level";
  return key;
}

std::u16string ConfigFilePath(std::u16string directory) {
  if (directory.back() != u'\\') directory.push_back(u'\\');
  return directory + kConfigFileName;
}

// The log writer and the threshold it was opened with, fixed at the first
// line that reaches it.
struct LogWriterHolder {
  ObjectHolder<ILogWriter> writer;
  int32_t threshold;
};

LogWriterHolder* OpenLogWriter() {
  const int32_t threshold = State().threshold;
  auto* holder =
      new LogWriterHolder{GetInterfaceAs<ILogWriter>(ServiceModule(kModuleBase), iid::kLogWriter), threshold};
  if (holder->writer) {
    holder->writer->Open(kLogModuleName, 0);
    holder->writer->SetLevel(threshold);
    const LogWriterSettings settings{0, 7, 0, threshold <= kLargeLogLevel ? kLargeLogFileBytes : 0};
    holder->writer->Configure(&settings);
  }
  return holder;
}

ILogWriter* TheLogWriter() {
  static const LogWriterHolder* const holder = OpenLogWriter();
  return holder->writer.Get();
}

// A block of the framework's allocator, given back when it goes.
class FrameworkBlock {
 public:
  FrameworkBlock(IMemoryAllocator* allocator, size_t units) : allocator_(allocator) {
    if (allocator_ != nullptr && units <= std::numeric_limits<uint32_t>::max() / sizeof(char16_t))
      data_ = static_cast<char16_t*>(allocator_->Alloc(static_cast<uint32_t>(units * sizeof(char16_t))));
  }
  ~FrameworkBlock() {
    if (data_ != nullptr) allocator_->Free(data_);
  }
  FrameworkBlock(const FrameworkBlock&) = delete;
  FrameworkBlock& operator=(const FrameworkBlock&) = delete;

  char16_t* Data() const { return data_; }

 private:
  IMemoryAllocator* allocator_;
  char16_t* data_ = nullptr;
};

std::u16string DebuggerPrefix() {
  std::u16string prefix = u"[";
  prefix += kLogModuleName;
  prefix += u"] [";
  for (char digit : std::to_string(platform::CurrentThreadId())) prefix.push_back(static_cast<char16_t>(digit));
  prefix += u"]";
  return prefix;
}

bool WriteToDebugger(size_t messageUnits, const char16_t* format, std::span<const LogArg> args) {
  const std::u16string prefix = DebuggerPrefix();
  FrameworkBlock line(FrameworkAllocator(), prefix.size() + messageUnits + 1);
  if (line.Data() == nullptr) return false;
  std::copy(prefix.begin(), prefix.end(), line.Data());
  FormatLogText(line.Data() + prefix.size(), messageUnits + 1, format, args);
  platform::OutputDebugString(line.Data());
  return true;
}

bool WriteToLogWriter(int32_t level, size_t messageUnits, const char16_t* format, std::span<const LogArg> args) {
  FrameworkBlock line(FrameworkAllocator(), messageUnits + 1);
  if (line.Data() == nullptr) return false;
  FormatLogText(line.Data(), messageUnits + 1, format, args);
  ILogWriter* writer = TheLogWriter();
  return writer != nullptr && writer->Write(line.Data(), level) == 0;
}

// Applies "dslog.dat" from the directory the framework names; false when the
// directory is empty or the file cannot be read.
bool ReadLogConfigFile(IPathProvider& paths, LoggerState& state) {
  const char16_t* directory = paths.GetPath(kPathLogConfigDirectory, 0);
  if (directory == nullptr || *directory == u'\0') return false;
  const std::optional<std::string> text = platform::ReadWholeFile(ConfigFilePath(directory));
  if (!text) return false;
  LogConfig config{state.threshold, state.debuggerOutput};
  ApplyLogConfigText(*text, ModuleLevelKey(), config);
  state.threshold = config.threshold;
  state.debuggerOutput = config.debuggerOutput;
  return true;
}

bool BelowThreshold(int32_t level) { return level < State().threshold.load(std::memory_order_relaxed); }

}  // namespace

bool LoadLogConfig() {
  LoggerState& state = State();
  if (state.configLoaded.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(state.configLock);
  if (state.configLoaded.load(std::memory_order_relaxed)) return true;
  const auto paths = GetInterfaceAs<IPathProvider>(ServiceModule(kModuleBase), iid::kPathProvider);
  if (!paths) return false;
  const bool read = ReadLogConfigFile(*paths.Get(), state);
  state.configLoaded.store(true, std::memory_order_release);
  return read;
}

bool WriteLog(int32_t level, const char16_t* format, std::span<const LogArg> args) {
  if (BelowThreshold(level)) return true;
  const LoggerState& state = State();
  const size_t messageUnits = FormatLogText(nullptr, 0, format, args);
  if (state.debuggerOutput.load(std::memory_order_relaxed)) return WriteToDebugger(messageUnits, format, args);
  return WriteToLogWriter(level, messageUnits, format, args);
}

void LogStatement(int line, const char16_t* function, const char16_t* message, int32_t level,
                  std::initializer_list<LogArg> args) {
  // Once the configuration is read, a line below the threshold costs this test alone.
  if (State().configLoaded.load(std::memory_order_acquire) && BelowThreshold(level)) return;
  // Taken before the configuration is read, so that they describe the step being logged.
  const uint32_t lastError = platform::GetLastError();
  const int errorNumber = errno;

  // The configuration sets the threshold: read before the level is tested,
  // and nothing is formatted for a line that is not written.
  LoadLogConfig();
  if (BelowThreshold(level)) return;

  // Most frames fit the stack's buffer, formatted once; a longer one gets a
  // buffer of its length, up to the statement buffer's size.
  const LogArg frameArgs[] = {line, function, message, static_cast<int32_t>(lastError), errorNumber};
  const std::span<const LogArg> messageArgs(args.begin(), args.size());
  char16_t shortFrame[kShortFrameUnits];
  const size_t frameLength = FormatLogText(shortFrame, kShortFrameUnits, kFrameFormat, frameArgs);
  if (frameLength < kShortFrameUnits) {
    WriteLog(level, shortFrame, messageArgs);
    return;
  }
  const size_t frameUnits = std::min(frameLength + 1, kFrameUnits);
  const std::unique_ptr<char16_t[]> frame(new (std::nothrow) char16_t[frameUnits]);
  if (!frame) return;
  FormatLogText(frame.get(), frameUnits, kFrameFormat, frameArgs);
  WriteLog(level, frame.get(), messageArgs);
}

}  // namespace diag
