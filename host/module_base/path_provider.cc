#include "host/module_base/path_provider.h"

#include "platform/code_page.h"

namespace vorn_host {
namespace {
std::u16string Wide(const std::string& path) { return platform::BytesToUtf16(platform::kCodePageUtf8, path); }
}  // namespace

PathProvider::PathProvider(const FrameworkSettings& settings)
    : SmartObject(iid::kPathProvider),
      baseDirectory_(Wide(settings.baseDirectory)),
      logConfigDirectory_(Wide(settings.logConfigDirectory)) {}

const char16_t* PathProvider::GetPath(uint32_t kind, uint32_t) {
  if (kind == kPathBaseDirectory) return baseDirectory_.c_str();
  if (kind == kPathLogConfigDirectory) return logConfigDirectory_.c_str();
  return u"";
}

}  // namespace vorn_host
