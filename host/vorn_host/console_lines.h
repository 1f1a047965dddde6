#pragma once
// Lines for an output stream written by a thread of their own, in the order
// they were handed over, so that the thread handing them over never waits
// for a terminal or a full pipe.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace vorn_host {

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
