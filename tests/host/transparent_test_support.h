#pragma once
// A TCP connection over loopback with both of its ends, as the proxy's
// listener sees a client that no rule redirected.

#include "host/proxy/asio.h"

namespace vorn_transparent {

struct LoopbackConnection {
  explicit LoopbackConnection(const asio::ip::address& loopback = asio::ip::address_v4::loopback())
      : acceptor(io, {loopback, 0}) {
    client.connect(acceptor.local_endpoint());
    accepted = acceptor.accept();
  }

  asio::io_context io;
  vorn_proxy::tcp::acceptor acceptor;
  vorn_proxy::tcp::socket client{io};
  vorn_proxy::tcp::socket accepted{io};
};

}  // namespace vorn_transparent
