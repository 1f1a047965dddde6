#pragma once
// Connects to the framework's popup-window manager and turns notification
// lines into popup requests.

#include <mutex>
#include <string>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"

namespace PopUpWindow {
// The popup request document for one notification, written with RapidJSON's
// pretty writer: window type 7, not modal, the text as its content.
std::string BuildPopupRequest(const std::string& content);
}  // namespace PopUpWindow

class CPopupSender {
 public:
  CPopupSender() = default;
  CPopupSender(const CPopupSender&) = delete;
  CPopupSender& operator=(const CPopupSender&) = delete;

  // Obtains the base service and the popup service and registers the action
  // receiver; false when there is no popup service.
  bool Init();
  // Sends one popup with the text as its content; true when the service accepted it.
  bool SendPopup(std::string text);
  // The popup service's EndPopup, when there is a service.
  void EndPopup();

  // Guarded by popupLock: the notification of the latest forbidden upload.
  std::string pendingText;
  std::mutex popupLock;
  // Asked by the pipeline whether a popup may be shown now.
  ObjectHolder<IBaseService> baseService;

 private:
  ObjectHolder<IPopupWindowService> popupService_;
  ObjectHolder<IActionReciver> actionReceiver_;
};
