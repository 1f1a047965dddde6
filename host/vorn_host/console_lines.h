#pragma once
// The host's standard output as a log stream: every line in the format of
// host/common/console_format.h, in UTF-8. ConsoleLines writes lines on a
// thread of its own, in the order they were handed over, so that the thread
// handing them over never waits for a terminal or a full pipe;
// ModuleConsole turns what the module writes on std::cout into such lines.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace vorn_host {

// How ModuleConsole writes the lines written on std::cout.
enum class ModuleLines {
  // As `module` console lines (text="..."), converted from code page 936 to
  // UTF-8; the host writes its own lines on ConsoleOut(). For the serving
  // commands, whose standard output is a log stream.
  kConsoleLines,
  // Unchanged when they are UTF-8, else converted from code page 936. For
  // the commands whose output is a table written on std::cout.
  kConverted,
};

// While one lives, what is written on std::cout (among it the module's
// popup-action lines, "Result:windowId=N，key=..." in code page 936, in which
// the module writes them whatever its active code page) reaches standard
// output as `lines` says, line by line and always in UTF-8.
class ModuleConsole {
 public:
  explicit ModuleConsole(ModuleLines lines);
  ~ModuleConsole();
  ModuleConsole(const ModuleConsole&) = delete;
  ModuleConsole& operator=(const ModuleConsole&) = delete;

 private:
  class LineBuffer;
  std::streambuf* original_;
  std::unique_ptr<LineBuffer> buffer_;
  std::ostream out_;
};

// Where the host writes its console lines: standard output, past a
// ModuleConsole of kConsoleLines when one lives.
std::ostream& ConsoleOut();

class ConsoleLines {
 public:
  explicit ConsoleLines(std::ostream& out);
  // Finish.
  ~ConsoleLines();
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  // Queues the line (without its line end); each is flushed as it is written.
  void Write(std::string line);
  // Writes every line handed over so far and stops the writer; lines handed
  // over afterwards are written on the caller's thread.
  void Finish();

 private:
  void Run();

  std::ostream& out_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::string> lines_;  // guarded by lock_, as is stopping_
  bool stopping_ = false;
  std::thread writer_;  // declared last: starts once the rest is ready
};

}  // namespace vorn_host
