#include "host/module_popwinmgr/popup_window_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/common/console_format.h"
#include "host/common/framework_root.h"
#include "host/common/observer_hooks.h"

extern char** environ;

namespace vorn_host {
namespace {

constexpr int32_t kActionClosed = 1;
constexpr int32_t kActionButton = 2;
constexpr char kButtonKey[] = "button_right";
constexpr char kClosedKey[] = "closed";
constexpr char kDefaultTimeoutSeconds[] = "30";

int TimeoutMilliseconds(const std::string& root) {
  const int seconds = std::atoi(FrameworkSetting(root, "popup", "timeout_seconds", kDefaultTimeoutSeconds).c_str());
  return (seconds > 0 ? seconds : std::atoi(kDefaultTimeoutSeconds)) * 1000;
}

bool VariableSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream directories(path);
  std::string directory;
  while (std::getline(directories, directory, ':'))
    if (!directory.empty() && access((directory + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

bool DesktopSessionAvailable() {
  return (VariableSet("DISPLAY") || VariableSet("WAYLAND_DISPLAY")) && OnPath("notify-send");
}

// The content on one line: line ends become blanks, trailing blanks go.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Never destroyed, like the service objects the module keeps until exit.
ObserverSlot<VornPopupObserver>& PopupObservers() {
  static auto* const observers = new ObserverSlot<VornPopupObserver>;
  return *observers;
}

// Appends what the descriptor has; false at its end or on an error.
bool ReadSome(int fd, std::string& text) {
  char buffer[256];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text.append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Reaps `pid` if it exits within a moment; false when it is still running.
bool ExitedSoon(pid_t pid, int& status) {
  constexpr int kChecks = 100;
  constexpr std::chrono::milliseconds kPause{10};
  for (int check = 0; check < kChecks; ++check) {
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return true;
    if (reaped < 0 && errno != EINTR) return true;  // nothing left to reap
    std::this_thread::sleep_for(kPause);
  }
  return false;
}

}  // namespace

std::string PopupRecordPath(const std::string& root) {
  return FrameworkPathSetting(root, "popup", "record_file", "popups.log");
}

PopupWindowService::PopupWindowService()
    : SmartObject(iid::kPopupWindowService),
      recordPath_(PopupRecordPath(CurrentRoot())),
      timeoutMilliseconds_(TimeoutMilliseconds(CurrentRoot())),
      stopEvent_(eventfd(0, EFD_CLOEXEC)) {}

PopupWindowService::~PopupWindowService() {
  const uint64_t one = 1;
  if (stopEvent_ >= 0 && write(stopEvent_, &one, sizeof one) != sizeof one) {
    // A waiter then ends its window at its time limit instead.
  }
  for (DesktopWindow& window : windows_) window.waiter.join();
  if (stopEvent_ >= 0) close(stopEvent_);
  SetActionReceiver(nullptr);
}

int32_t PopupWindowService::ShowPopup(const char* json) {
  const std::optional<PopupRequest> request = ReadPopupRequest(json);
  if (!request) return kResultInvalidArgument;
  JoinFinishedWindows();
  const int32_t windowId = ++lastWindowId_;
  if (DesktopSessionAvailable() && ShowOnDesktop(windowId, *request)) return windowId;
  ShowOnTerminal(windowId, *request);
  return windowId;
}

void PopupWindowService::SetActionReceiver(IActionReciver* receiver) {
  if (receiver != nullptr) receiver->AddRef();
  IActionReciver* previous;
  {
    std::lock_guard guard(lock_);
    previous = receiver_;
    receiver_ = receiver;
  }
  if (previous != nullptr) previous->Release();
}

void PopupWindowService::ShowOnTerminal(int32_t windowId, const PopupRequest& request) {
  // One console line on standard output, the host's log stream.
  const std::string line = FormatConsoleLine(
      "info", "popup",
      {{"window", std::to_string(windowId)}, {"title", request.title}, {"text", OneLine(request.content)}});
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  Record(windowId, request, "terminal", "shown");
  PopupObservers().Notify(windowId, request.title.c_str(), request.content.c_str());
  Report(0, kActionClosed, windowId, kClosedKey);
}

bool PopupWindowService::ShowOnDesktop(int32_t windowId, const PopupRequest& request) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // Whatever the process holds without close-on-exec (a listening socket,
  // a database) stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // A group of its own, so that ending it ends what it started too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const std::string action = std::string("--action=") + kButtonKey + "=" + request.buttonLabel;
  std::vector<std::string> arguments{"notify-send", "--app-name=vorn-host",  "--wait", action, "--",
                                     request.title, OneLine(request.content)};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "notify-send", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  PopupObservers().Notify(windowId, request.title.c_str(), request.content.c_str());
  std::lock_guard guard(lock_);
  DesktopWindow& window = windows_.emplace_back();
  window.pid = pid;
  window.waiter =
      std::thread(&PopupWindowService::AwaitDesktopWindow, this, std::ref(window), pipeFds[0], windowId, request);
  return true;
}

const char* PopupWindowService::OutcomeName(WindowEnd end) {
  switch (end) {
    case WindowEnd::kClicked:
      return "clicked";
    case WindowEnd::kClosed:
      return "closed";
    case WindowEnd::kFailed:
      return "failed";
    case WindowEnd::kTimedOut:
      return "timed out";
    case WindowEnd::kEnded:
      return "ended";
  }
  return "";
}

PopupWindowService::WindowEnd PopupWindowService::ReadWindowOutput(int output, std::string& printed) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds_);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WindowEnd::kTimedOut;
    pollfd waits[2] = {{output, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    const int ready = poll(waits, stopEvent_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return WindowEnd::kFailed;
    if (ready <= 0) continue;
    if (waits[0].revents != 0 && !ReadSome(output, printed)) return WindowEnd::kClosed;
    if (waits[1].revents != 0) return WindowEnd::kEnded;
  }
}

// notify-send --wait prints the key of the action clicked, or nothing when
// the notification was closed or expired; it exits non-zero when no
// notification could be shown.
void PopupWindowService::AwaitDesktopWindow(DesktopWindow& window, int output, int32_t windowId, PopupRequest request) {
  std::string printed;
  WindowEnd end = ReadWindowOutput(output, printed);
  close(output);
  int status = 0;
  // notify-send exits as it closes its output; one that lingers after that
  // is ended like one still open. The child is not reaped before the
  // signal, so the group is still its own.
  if (end == WindowEnd::kClosed && !ExitedSoon(window.pid, status)) end = WindowEnd::kFailed;
  if (end != WindowEnd::kClosed) {
    kill(-window.pid, SIGKILL);
    while (waitpid(window.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (end == WindowEnd::kClosed && printed.rfind(kButtonKey, 0) == 0) end = WindowEnd::kClicked;
  if (end == WindowEnd::kClosed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) end = WindowEnd::kFailed;
  Record(windowId, request, "desktop", OutcomeName(end));
  if (end == WindowEnd::kClicked)
    Report(request.buttonAction, kActionButton, windowId, kButtonKey);
  else
    Report(0, kActionClosed, windowId, kClosedKey);
  window.finished = true;
}

void PopupWindowService::Report(int32_t number, int32_t actionType, int32_t windowId, const char* key) {
  IActionReciver* receiver;
  {
    std::lock_guard guard(lock_);
    receiver = receiver_;
    if (receiver != nullptr) receiver->AddRef();
  }
  if (receiver == nullptr) return;
  receiver->OnAction(number, actionType, windowId, key);
  receiver->Release();
}

void PopupWindowService::Record(int32_t windowId, const PopupRequest& request, const char* shownOn,
                                const char* outcome) {
  rapidjson::StringBuffer line;
  rapidjson::Writer<rapidjson::StringBuffer> writer(line);
  writer.StartObject();
  writer.Key("time");
  writer.Int64(static_cast<int64_t>(std::time(nullptr)));
  writer.Key("outcome");
  writer.String(outcome);
  writer.Key("window");
  writer.Int(windowId);
  writer.Key("shown_on");
  writer.String(shownOn);
  writer.Key("title");
  writer.String(request.title.data(), static_cast<rapidjson::SizeType>(request.title.size()));
  writer.Key("content");
  writer.String(request.content.data(), static_cast<rapidjson::SizeType>(request.content.size()));
  writer.EndObject();
  {
    std::lock_guard guard(lock_);
    std::ofstream(recordPath_, std::ios::app | std::ios::binary) << line.GetString() << '\n';
  }
}

void ObservePopups(VornPopupObserver observer, void* context) { PopupObservers().Set(observer, context); }

void PopupWindowService::JoinFinishedWindows() {
  std::list<DesktopWindow> finished;
  {
    std::lock_guard guard(lock_);
    for (auto it = windows_.begin(); it != windows_.end();) {
      const auto next = std::next(it);
      if (it->finished) finished.splice(finished.end(), windows_, it);
      it = next;
    }
  }
  for (DesktopWindow& window : finished) window.waiter.join();
}

}  // namespace vorn_host
