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
  // Hands the notification of a forbidden upload over as one popup, framed
  // by BeginPopup and EndPopup, when the base service says a popup may show
  // now. One hand-over at a time.
  void ShowNotification(std::string line);
  // Sends one popup with the text as its content; true when the service accepted it.
  bool SendPopup(std::string text);
  // The popup service's EndPopup, when there is a service.
  void EndPopup();
  // Whether Init found the base service, which is kept without a popup service too.
  bool HasBaseService() const { return static_cast<bool>(baseService_); }

 private:
  bool MayShowPopup();

  // Guarded by popupLock_: the notification being handed over.
  std::string pendingText_;
  std::mutex popupLock_;
  ObjectHolder<IBaseService> baseService_;
  ObjectHolder<IPopupWindowService> popupService_;
  ObjectHolder<IActionReciver> actionReceiver_;
};
