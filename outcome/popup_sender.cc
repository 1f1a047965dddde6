#include "outcome/popup_sender.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "framework/service_access.h"
#include "outcome/action_reciver.h"

namespace PopUpWindow {

std::string BuildPopupRequest(const std::string& content) {
  rapidjson::StringBuffer buffer(nullptr, 256);
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("type");
  writer.Int(7);
  writer.Key("common");
  writer.StartObject();
  writer.Key("modal");
  writer.Int(0);
  writer.EndObject();
  writer.Key("private");
  writer.StartObject();
  writer.Key("required");
  writer.StartObject();
  writer.Key("text");
  writer.StartObject();
  writer.Key("content");
  writer.String(content.data(), static_cast<rapidjson::SizeType>(content.size()));
  writer.Key("button_right");
  writer.String("ids_upload_file_control_ok");
  writer.EndObject();
  writer.EndObject();
  writer.Key("option");
  writer.StartObject();
  writer.Key("text");
  writer.StartObject();
  writer.Key("windowtitle");
  writer.String("ids_upload_file_control_title");
  writer.EndObject();
  writer.Key("action");
  writer.StartObject();
  writer.Key("button_left");
  writer.Int(1);
  writer.Key("button_right");
  writer.Int(2);
  writer.EndObject();
  writer.EndObject();
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace PopUpWindow

bool CPopupSender::Init() {
  baseService_ = GetInterfaceAs<IBaseService>(ServiceModule(kModuleBase), iid::kBaseService);
  popupService_ = GetInterfaceAs<IPopupWindowService>(ServiceModule(kModulePopWinMgr), iid::kPopupWindowService);
  if (!popupService_) return false;
  actionReceiver_ = CActionReciver::Create();
  popupService_->SetActionReceiver(actionReceiver_.Get());
  return true;
}

void CPopupSender::ShowNotification(std::string line) {
  std::lock_guard popupGuard(popupLock_);
  pendingText_ = std::move(line);
  if (!baseService_ || pendingText_.empty() || !MayShowPopup()) return;
  SendPopup(pendingText_);
  EndPopup();
}

bool CPopupSender::MayShowPopup() {
  int32_t mayShow = 1;
  baseService_->Invoke(kInvokeMayShowPopup, &mayShow);
  return mayShow != 0;
}

bool CPopupSender::SendPopup(std::string text) {
  if (!popupService_) return false;
  popupService_->BeginPopup();
  const std::string request = PopUpWindow::BuildPopupRequest(text);
  return popupService_->ShowPopup(request.c_str()) >= 0;
}

void CPopupSender::EndPopup() {
  if (popupService_) popupService_->EndPopup();
}
