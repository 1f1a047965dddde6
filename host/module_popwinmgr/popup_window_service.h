#pragma once
// The substitute popup-window manager. A request is shown as a desktop
// notification (notify-send, waiting for the user) when a desktop session is
// there (DISPLAY or WAYLAND_DISPLAY set and notify-send on PATH), otherwise
// as one line on standard error. What the user does, or the window closing,
// goes to the registered action receiver: a click on the button as action
// type 2 with the button's action number and key "button_right", a close as
// action type 1 with number 0 and key "closed"; a terminal line counts as
// closed at once. Every request is appended as a JSON line to the record
// file (framework.ini [popup] record_file, default popups.log) once its
// outcome is known: shown (terminal), clicked, closed, failed, timed out,
// ended (the service went first).
//
// A notification never holds the process: notify-send inherits no
// descriptor but its output pipe (so never a listening socket), runs in a
// process group of its own, is ended after [popup] timeout_seconds (default
// 30; "--wait" never returns when no notification daemon answers) and at
// once when the service is released, which never waits on it.

#include <sys/types.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "host/common/observer_hooks.h"
#include "host/common/ref_counted.h"
#include "host/module_popwinmgr/popup_request.h"

namespace vorn_host {

std::string PopupRecordPath(const std::string& root);

// Each popup shown, as it is recorded, goes to the observer too.
void ObservePopups(VornPopupObserver observer, void* context);

class PopupWindowService final : public SmartObject<IPopupWindowService> {
 public:
  PopupWindowService();
  // Ends the notifications still open (their receiver hears "closed").
  ~PopupWindowService() override;

  // The window identifier (1, 2, ...) when the request is shown, negative
  // when it cannot be read.
  int32_t ShowPopup(const char* json) override;
  // The module frames each request with these two; nothing to do for them here.
  void BeginPopup() override {}
  void SetActionReceiver(IActionReciver* receiver) override;
  int32_t Reserved6() override { return kResultNotImplemented; }
  void EndPopup() override {}

 private:
  struct DesktopWindow {
    pid_t pid = 0;
    std::atomic<bool> finished{false};
    std::thread waiter;
  };
  // How a notification ended, as the record names it.
  enum class WindowEnd { kClicked, kClosed, kFailed, kTimedOut, kEnded };
  static const char* OutcomeName(WindowEnd end);

  void ShowOnTerminal(int32_t windowId, const PopupRequest& request);
  bool ShowOnDesktop(int32_t windowId, const PopupRequest& request);
  void AwaitDesktopWindow(DesktopWindow& window, int output, int32_t windowId, PopupRequest request);
  // What the notification printed until it closed its output, the time
  // limit passed or the service was released.
  WindowEnd ReadWindowOutput(int output, std::string& printed) const;
  void Report(int32_t number, int32_t actionType, int32_t windowId, const char* key);
  void Record(int32_t windowId, const PopupRequest& request, const char* shownOn, const char* outcome);
  void JoinFinishedWindows();

  const std::string recordPath_;
  const int timeoutMilliseconds_;
  // Readable once the service is being released: every waiter ends its window.
  const int stopEvent_;
  std::atomic<int32_t> lastWindowId_{0};
  std::mutex lock_;  // the receiver, the windows and the record file
  IActionReciver* receiver_ = nullptr;
  std::list<DesktopWindow> windows_;
};

}  // namespace vorn_host
