#pragma once
// The policy service of datamonplugin.ext: answers the module's reads of
// settings by scope and key from the policy file named in framework.ini,
// read afresh at every call so that an edited file counts at the next read.

#include "host/common/ref_counted.h"

namespace vorn_host {

class PolicyService final : public SmartObject<IPolicyService> {
 public:
  PolicyService();

  // Each read sets error->code to 0 and stores the value, or sets a non-zero
  // code and a message and leaves the value alone. A value of another JSON
  // type than the read asks for fails with kPolicyWrongType.
  void GetInt64Value(ServiceError* error, const char* scope, const char* key, int64_t* value,
                     int32_t reserved) override;
  void GetBoolValue(ServiceError* error, const char* scope, const char* key, bool* value, int32_t reserved) override;
  void Reserved5() override {}
  // A JSON string; its bytes are delivered whole, embedded NULs included.
  void GetStringValue(ServiceError* error, const char* scope, const char* key, NSFRAMEWORK::ISimpleString* value,
                      int32_t reserved) override;
  // Any JSON value: a string delivers its bytes as they are (so a file can
  // hold text that is not JSON), anything else its JSON text.
  void GetJsonValue(ServiceError* error, const char* scope, const char* key, NSFRAMEWORK::ISimpleString* value,
                    int32_t reserved) override;
};

}  // namespace vorn_host
