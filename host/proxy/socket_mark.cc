#include "host/proxy/socket_mark.h"

#include <sys/socket.h>

#include <cerrno>

namespace vorn_proxy {

bool OpenMarked(tcp::socket& socket, const tcp& protocol, uint32_t mark, asio::error_code& error) {
  socket.open(protocol, error);
  if (error) return false;
  if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0) return true;
  error = asio::error_code(errno, asio::system_category());
  return false;
}

}  // namespace vorn_proxy
