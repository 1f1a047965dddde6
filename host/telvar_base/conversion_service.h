#pragma once
// The framework base service of TelvarBase.dll: text conversion between
// UTF-16 and byte text in a named code page (operation codes 0x10100 and
// 0x10101 with a ConversionRecord).

#include "host/common/ref_counted.h"

namespace vorn_host {

class ConversionService final : public SmartObject<IBaseService> {
 public:
  ConversionService() : SmartObject(iid::kBaseService) {}

  // 0 with the NUL-terminated result in the record's output; when the result
  // and its NUL do not fit the capacity, an empty output and
  // kResultInsufficientBuffer, as the system conversion refuses a short buffer.
  int32_t Invoke(uint32_t code, void* data) override;
};

}  // namespace vorn_host
