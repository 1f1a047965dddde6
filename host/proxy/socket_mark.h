#pragma once
// The mark (SO_MARK) the proxy sets on its upstream connections, which the
// transparent mode's nftables rules match to leave the proxy's own
// connections alone.

#include <cstdint>

#include "host/proxy/asio.h"

namespace vorn_proxy {

// Opens `socket` for `protocol` and sets `mark` on it before it connects.
// Needs CAP_NET_ADMIN; false with `error` set otherwise.
bool OpenMarked(tcp::socket& socket, const tcp& protocol, uint32_t mark, asio::error_code& error);

}  // namespace vorn_proxy
