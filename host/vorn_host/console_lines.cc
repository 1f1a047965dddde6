#include "host/vorn_host/console_lines.h"

#include <atomic>
#include <iostream>
#include <map>
#include <utility>

#include "host/common/console_format.h"
#include "platform/code_page.h"

namespace vorn_host {
namespace {

std::atomic<std::ostream*> activeConsole{nullptr};

}  // namespace

// Collects each thread's bytes up to a line end, so that lines of threads
// writing at once never mix, and writes each line converted (and formatted).
class ModuleConsole::LineBuffer final : public std::streambuf {
 public:
  LineBuffer(std::streambuf& out, ModuleLines lines) : out_(out), lines_(lines) {}
  ~LineBuffer() override {
    for (auto& [thread, pending] : pending_)
      if (!pending.empty()) Emit(pending, false);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::lock_guard guard(lock_);
    std::string& pending = pending_[std::this_thread::get_id()];
    for (std::streamsize i = 0; i < count; ++i) {
      if (bytes[i] != '\n') {
        pending += bytes[i];
        continue;
      }
      Emit(pending, true);
      pending.clear();
    }
    return count;
  }

 private:
  void Emit(const std::string& bytes, bool lineEnd) {
    std::string line;
    if (lines_ == ModuleLines::kConsoleLines)
      line = FormatConsoleLine("info", "module", {{"text", FromCodePage936(bytes)}}) + "\n";
    else
      line = (ValidUtf8(bytes) == bytes ? bytes : FromCodePage936(bytes)) + (lineEnd ? "\n" : "");
    out_.sputn(line.data(), static_cast<std::streamsize>(line.size()));
    out_.pubsync();
  }

  static std::string FromCodePage936(const std::string& bytes) {
    return platform::Utf16ToBytes(platform::kCodePageUtf8, platform::BytesToUtf16(platform::kCodePageGbk, bytes));
  }

  std::streambuf& out_;
  const ModuleLines lines_;
  std::mutex lock_;
  std::map<std::thread::id, std::string> pending_;  // guarded by lock_
};

ModuleConsole::ModuleConsole(ModuleLines lines)
    : original_(std::cout.rdbuf()), buffer_(std::make_unique<LineBuffer>(*original_, lines)), out_(original_) {
  std::cout.flush();
  std::cout.rdbuf(buffer_.get());
  if (lines == ModuleLines::kConsoleLines) activeConsole.store(&out_);
}

ModuleConsole::~ModuleConsole() {
  activeConsole.store(nullptr);
  std::cout.rdbuf(original_);
}

std::ostream& ConsoleOut() {
  std::ostream* console = activeConsole.load();
  return console != nullptr ? *console : std::cout;
}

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
  out_ << line + "\n" << std::flush;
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
    out_ << line + "\n" << std::flush;
    guard.lock();
  }
}

}  // namespace vorn_host
