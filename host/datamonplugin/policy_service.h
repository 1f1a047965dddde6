#pragma once
// The policy service of datamonplugin.ext: answers the module's reads of
// settings by scope and key from the policy file named in framework.ini,
// read afresh at every call so that an edited file counts at the next read.
// A file that fails the policy check (policy_check.h) is never answered
// from once a sound one was: the last sound file's settings stay in force,
// so that a broken edit cannot turn control off.

#include <memory>
#include <mutex>
#include <string>

#include "host/common/ref_counted.h"
#include "host/datamonplugin/policy_file.h"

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

 private:
  template <typename Out, typename Matches, typename Store>
  void Answer(ServiceError* error, const char* scope, const char* key, Out* out, const char* expected, Matches matches,
              Store store);
  // The file to answer from: the policy file when it passes the check (or
  // when no file ever did), else the last one that passed.
  std::shared_ptr<const PolicyFile> CurrentFile();

  std::mutex lock_;
  std::string acceptedText_;
  std::shared_ptr<const PolicyFile> accepted_;
};

}  // namespace vorn_host
