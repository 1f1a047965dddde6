#include "outcome/popup_sender.h"

bool CPopupSender::Init() { return false; }

bool CPopupSender::SendPopup(std::string) { return false; }

void CPopupSender::EndPopup() {
  if (popupService_) popupService_->EndPopup();
}
