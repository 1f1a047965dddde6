// "module.framework.external": an audit report service that records each
// submission and fills the configured code.

#include <cstring>

#include "tests/outcome/outcome_doubles.h"
#include "tests/support/smart_object_double.h"

namespace {

class AuditServiceDouble final : public SmartObjectDouble<IAuditReportService> {
 public:
  using SmartObjectDouble::SmartObjectDouble;
  void SubmitLog(SubmitResult* result, const char* logType, const char* document, int32_t reserved) override {
    outcome_double::State& state = outcome_double::Doubles();
    state.submissions.push_back({logType, document, reserved});
    result->code = state.submitCode;
    std::strcpy(result->msg, "recorded");
  }
};

}  // namespace

extern "C" OUTCOME_DOUBLE_API int32_t CreateTelvarObject(const GUID* iid, void** out) {
  const bool created = *iid == iid::kAuditReportService && !outcome_double::Doubles().refuseServices;
  if (created) *out = static_cast<IAuditReportService*>(new AuditServiceDouble(*iid));
  FrameworkDoubleRecordFactoryCall(-1, iid, created);
  return created ? kResultOk : kResultNoInterface;
}
