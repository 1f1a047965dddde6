#include "host/tls/openssl_handles.h"

#include <openssl/err.h>

namespace vorn_tls {

std::string OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  char reason[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return std::string(what) + ": " + reason;
}

}  // namespace vorn_tls
