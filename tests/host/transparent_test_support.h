#pragma once
// A TCP connection over loopback with both of its ends, as the proxy's
// listener sees a client that no rule redirected.

#include "host/proxy/asio.h"

namespace vorn_transparent {

struct LoopbackConnection {
  LoopbackConnection() {
    client.connect(acceptor.local_endpoint());
    accepted = acceptor.accept();
  }

  asio::io_context io;
  vorn_proxy::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  vorn_proxy::tcp::socket client{io};
  vorn_proxy::tcp::socket accepted{io};
};

}  // namespace vorn_transparent
