#pragma once
// Connects to the framework's popup-window manager and turns notification
// lines into popup requests.

#include <mutex>
#include <string>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"

class CPopupSender {
 public:
  CPopupSender() = default;
  CPopupSender(const CPopupSender&) = delete;
  CPopupSender& operator=(const CPopupSender&) = delete;

  // Obtains the base service and the popup service and registers the action receiver.
  bool Init();
  // Sends one popup with the text as its content; true when the service accepted it.
  bool SendPopup(std::string text);
  // The popup service's EndPopup, when there is a service.
  void EndPopup();

  // Guarded by popupLock: the notification of the latest forbidden upload.
  std::string pendingText;
  std::mutex popupLock;
  ObjectHolder<IBaseService> baseService;

 private:
  ObjectHolder<IPopupWindowService> popupService_;
  ObjectHolder<IActionReciver> actionReceiver_;
};
