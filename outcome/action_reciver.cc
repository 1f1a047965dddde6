#include "outcome/action_reciver.h"

#include <iostream>
#include <string>

namespace {

// The full-width comma in code page 936, the encoding of the console lines.
constexpr char kFullWidthComma[] = "\xA3\xAC";

void WriteLine(const std::string& line) { std::cout << line << std::endl; }

std::string ActionLine(int32_t number, int32_t actionType) {
  const std::string count = std::to_string(number);
  switch (actionType) {
    case 0:
      return "Result:PopWin error,error code" + count;
    case 1:
      return "Result:PopWin Close num=" + count;
    case 2:
      return "Result:PopWin click button " + count;
    case 3:
      return "Result:PopWin click text button" + count;
    case 4:
      return "Result:PopWin Check checkbox" + count;
    default:
      return "Result:PopWin Action Type=" + std::to_string(actionType) + " Num=" + count;
  }
}

}  // namespace

ObjectHolder<IActionReciver> CActionReciver::Create() {
  const auto created = ObjectHolder<IActionReciver>::Adopt(new Base::CTelvarObjectImpl<CActionReciver>());
  void* unknown = nullptr;
  if (created->QueryInterface(&iid::kSmartUnknown, &unknown) != kResultOk) return {};
  const auto asUnknown = ObjectHolder<ISmartUnknown>::Adopt(static_cast<ISmartUnknown*>(unknown));
  void* receiver = nullptr;
  if (asUnknown->QueryInterface(&iid::kActionReciver, &receiver) != kResultOk) return {};
  return ObjectHolder<IActionReciver>::Adopt(static_cast<IActionReciver*>(receiver));
}

void CActionReciver::OnAction(int32_t number, int32_t actionType, int32_t windowId, const char* key) {
  WriteLine("Result:windowId=" + std::to_string(windowId) + kFullWidthComma + "key=" + key);
  WriteLine(ActionLine(number, actionType));
}
