#pragma once
// The framework's log writer: appends each line, with a time stamp and its
// level, in UTF-8 to <log directory>/<name>.log, the name given to Open.

#include <atomic>
#include <mutex>
#include <string>

#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"

namespace vorn_host {

// Every line a writer accepts (its level reached) goes to the observer too,
// whether or not a file is open.
void ObserveLogLines(VornLogLineObserver observer, void* context);

class LogWriter final : public SmartObject<ILogWriter> {
 public:
  LogWriter();

  // Opens (creating it and its directory when missing) the log file of
  // `name`; 0 on success.
  int32_t Open(const char16_t* name, int32_t flags) override;
  int32_t Reserved4() override { return kResultNotImplemented; }
  // Lines below `level` are accepted and dropped.
  int32_t SetLevel(int32_t level) override;
  // Accepted; the file is neither limited nor rotated.
  int32_t Configure(const LogWriterSettings* settings) override;
  // 0 when the line was written (or dropped by the level); not 0 before a
  // successful Open or when the file cannot be written.
  int32_t Write(const char16_t* text, int32_t level) override;

 protected:
  ~LogWriter() override;

 private:
  void CloseFile();

  const std::string directory_;
  std::atomic<int32_t> level_{0};
  std::mutex fileLock_;  // guards file_; writes of several threads are whole lines
  int file_ = -1;
};

}  // namespace vorn_host
