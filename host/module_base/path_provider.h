#pragma once
// The framework's directories: path kind 0x200002 is the base directory,
// 0x200007 the logger configuration directory, both from framework.ini.

#include <string>

#include "host/common/framework_root.h"
#include "host/common/ref_counted.h"

namespace vorn_host {

class PathProvider final : public SmartObject<IPathProvider> {
 public:
  PathProvider() : PathProvider(LoadFrameworkSettings(CurrentRoot())) {}

  int32_t Reserved3() override { return kResultNotImplemented; }
  // The directory without a trailing separator; empty text for other kinds.
  // The text lives as long as this object.
  const char16_t* GetPath(uint32_t kind, uint32_t reserved) override;

 private:
  explicit PathProvider(const FrameworkSettings& settings);

  const std::u16string baseDirectory_;
  const std::u16string logConfigDirectory_;
};

}  // namespace vorn_host
