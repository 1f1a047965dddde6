#include "host/vorn_host/console_lines.h"

#include <utility>

namespace vorn_host {

ConsoleLines::ConsoleLines(std::ostream& out) : out_(out), writer_([this] { Run(); }) {}

ConsoleLines::~ConsoleLines() { Finish(); }

void ConsoleLines::Write(std::string line) {
  {
    std::lock_guard guard(lock_);
    if (!stopping_) {
      lines_.push_back(std::move(line));
      wake_.notify_one();
      return;
    }
  }
  out_ << line << std::endl;
}

void ConsoleLines::Finish() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void ConsoleLines::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !lines_.empty(); });
    if (lines_.empty()) return;
    const std::string line = std::move(lines_.front());
    lines_.pop_front();
    guard.unlock();
    out_ << line << std::endl;
    guard.lock();
  }
}

}  // namespace vorn_host
