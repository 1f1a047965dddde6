#pragma once
// The framework's log writer: appends each line, with a time stamp and its
// level, in UTF-8 to <log directory>/<name>.log, the name given to Open.
// framework.ini [log] module_level drops lines below it from the file (the
// host's observers still see them), [log] module_max_bytes (default
// 10485760, 0: never) moves the file to <name>.log.1 before it would pass
// that size, and ReopenLogFiles opens every writer's file anew (SIGHUP,
// after logrotate moved it).

#include <atomic>
#include <mutex>
#include <string>

#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"
#include "host/common/rotating_file.h"

namespace vorn_host {

// Every line a writer accepts (its level reached) goes to the observer too,
// whether or not a file is open.
void ObserveLogLines(VornLogLineObserver observer, void* context);
// Opens the file of every log writer of the process anew.
void ReopenLogFiles();
// With `hold` set, the lines the calling thread writes are kept and written
// when it is cleared, one write per file: a judged request logs several
// lines, and a write per line cost its judging thread a sixth of its time.
// The observers see each line at once either way.
void HoldLogLines(bool hold);

class LogWriter final : public SmartObject<ILogWriter> {
 public:
  LogWriter();

  // Opens (creating it and its directory when missing) the log file of
  // `name`; 0 on success.
  int32_t Open(const char16_t* name, int32_t flags) override;
  int32_t Reserved4() override { return kResultNotImplemented; }
  // Lines below `level` are accepted and dropped.
  int32_t SetLevel(int32_t level) override;
  // Accepted; the file's size limit is framework.ini's.
  int32_t Configure(const LogWriterSettings* settings) override;
  // 0 when the line was written (or dropped by the level); not 0 before a
  // successful Open or when the file cannot be written.
  int32_t Write(const char16_t* text, int32_t level) override;

 protected:
  ~LogWriter() override;

 private:
  friend void ReopenLogFiles();
  friend void HoldLogLines(bool hold);
  void Reopen();
  void AppendHeld(const std::string& lines);

  const std::string directory_;
  const int32_t fileLevel_;
  const uint64_t maxBytes_;
  std::atomic<int32_t> level_{0};
  std::mutex fileLock_;  // guards file_; writes of several threads are whole lines
  RotatingFile file_;
};

}  // namespace vorn_host
