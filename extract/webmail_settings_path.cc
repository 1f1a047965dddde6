#include "extract/webmail_settings.h"

#include "framework/guid.h"
#include "framework/service_access.h"
#include "text/path_utils.h"

std::u16string WebmailSettingsPath() {
  const ObjectHolder<IPathProvider> paths =
      GetInterfaceAs<IPathProvider>(ServiceModule(kModuleBase), iid::kPathProvider);
  if (!paths) return {};
  const char16_t* baseDirectory = paths->GetPath(kPathBaseDirectory, 0);
  if (baseDirectory == nullptr || *baseDirectory == u'\0') return {};
  return JoinPath(JoinPath(baseDirectory, kWebmailSettingsFolder), kWebmailSettingsFileName);
}
