#include "host/store/store_settings.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <memory>

#include "host/common/framework_root.h"

namespace vorn_host {
namespace {

struct ConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "node";
  return name;
}

}  // namespace

bool CheckConnectionString(const std::string& dsn, std::string& error) {
  // libpq's own message quotes the string, which may hold a secret: it is
  // not repeated.
  char* message = nullptr;
  const std::unique_ptr<PQconninfoOption, ConninfoFree> options(PQconninfoParse(dsn.c_str(), &message));
  PQfreemem(message);
  if (options == nullptr) {
    error = "[store] dsn is not a connection string libpq reads (key=value pairs or a postgresql:// URI)";
    return false;
  }
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option)
    if (std::string(option->keyword) == "password" && option->val != nullptr && option->val[0] != '\0') {
      error =
          "[store] dsn carries a password, which framework.ini must not hold: put it in the password file "
          "(passfile=..., ~/.pgpass) or the service file (service=...) instead";
      return false;
    }
  return true;
}

bool LoadStoreSettings(const std::string& root, StoreSettings& settings, std::string& error) {
  const std::string backend = FrameworkSetting(root, "store", "backend", "sqlite");
  settings.dsn = FrameworkSetting(root, "store", "dsn", "");
  settings.nodeName = FrameworkSetting(root, "fleet", "name", HostName());
  if (backend == "sqlite") {
    settings.backend = StoreBackend::kSqlite;
    return true;
  }
  if (backend != "postgresql") {
    error = "[store] backend is " + backend + ": it must be sqlite or postgresql";
    return false;
  }
  settings.backend = StoreBackend::kPostgresql;
  if (settings.dsn.empty()) {
    error = "[store] backend is postgresql but [store] dsn is not set";
    return false;
  }
  return CheckConnectionString(settings.dsn, error);
}

}  // namespace vorn_host
