#include "host/module_popwinmgr/popup_request.h"

#include <rapidjson/document.h>

namespace vorn_host {
namespace {

struct StringEntry {
  const char* id;
  const char* text;
};

constexpr StringEntry kStrings[] = {
    {"ids_upload_file_control_title", "File upload blocked"},
    {"ids_upload_file_control_ok", "OK"},
};

const rapidjson::Value* Member(const rapidjson::Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  const auto found = object->FindMember(name);
  return found == object->MemberEnd() ? nullptr : &found->value;
}

std::string StringAt(const rapidjson::Value* value) {
  return value != nullptr && value->IsString() ? std::string(value->GetString(), value->GetStringLength()) : "";
}

}  // namespace

std::string ResolveStringId(const std::string& id) {
  for (const StringEntry& entry : kStrings)
    if (id == entry.id) return entry.text;
  return id;
}

std::optional<PopupRequest> ReadPopupRequest(const char* json) {
  if (json == nullptr) return std::nullopt;
  rapidjson::Document document;
  if (document.Parse(json).HasParseError() || !document.IsObject()) return std::nullopt;
  const rapidjson::Value* priv = Member(&document, "private");
  const rapidjson::Value* requiredText = Member(Member(priv, "required"), "text");
  const rapidjson::Value* content = Member(requiredText, "content");
  if (content == nullptr || !content->IsString()) return std::nullopt;
  const rapidjson::Value* option = Member(priv, "option");
  const rapidjson::Value* action = Member(Member(option, "action"), "button_right");

  PopupRequest request;
  request.content = StringAt(content);
  request.title = ResolveStringId(StringAt(Member(Member(option, "text"), "windowtitle")));
  request.buttonLabel = ResolveStringId(StringAt(Member(requiredText, "button_right")));
  request.buttonAction = action != nullptr && action->IsInt() ? action->GetInt() : 0;
  return request;
}

}  // namespace vorn_host
