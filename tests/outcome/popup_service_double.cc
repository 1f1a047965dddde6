// "module.popwinmgr": a popup-window service that records its calls, the
// documents shown and the registered action receiver.

#include "tests/outcome/outcome_doubles.h"
#include "tests/support/smart_object_double.h"

namespace {

class PopupServiceDouble final : public SmartObjectDouble<IPopupWindowService> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  ~PopupServiceDouble() { ReplaceReceiver(nullptr); }

  int32_t ShowPopup(const char* json) override {
    Record("ShowPopup");
    outcome_double::Doubles().shownDocuments.push_back(json);
    return outcome_double::Doubles().showStatus;
  }
  void BeginPopup() override { Record("BeginPopup"); }
  void SetActionReceiver(IActionReciver* receiver) override {
    Record("SetActionReceiver");
    ReplaceReceiver(receiver);
  }
  int32_t Reserved6() override { return 0; }
  void EndPopup() override { Record("EndPopup"); }

 private:
  static void Record(const char* call) { outcome_double::Doubles().popupCalls.push_back(call); }
  static void ReplaceReceiver(IActionReciver* receiver) {
    IActionReciver*& held = outcome_double::Doubles().receiver;
    if (receiver) receiver->AddRef();
    if (held) held->Release();
    held = receiver;
  }
};

}  // namespace

extern "C" OUTCOME_DOUBLE_API int32_t CreateTelvarObject(const GUID* iid, void** out) {
  const bool created = *iid == iid::kPopupWindowService && !outcome_double::Doubles().refuseServices;
  if (created) *out = static_cast<IPopupWindowService*>(new PopupServiceDouble(*iid));
  FrameworkDoubleRecordFactoryCall(-1, iid, created);
  return created ? kResultOk : kResultNoInterface;
}
