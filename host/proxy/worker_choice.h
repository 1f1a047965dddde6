#pragma once
// Which worker serves a client: every connection from one address goes to
// the same worker (the module's webmail analysers follow a client's uploads
// across requests), and addresses that differ in any byte spread evenly.

#include <cstddef>
#include <string_view>

#include "host/proxy/asio.h"

namespace vorn_proxy {

// An IPv4 address and its IPv4-mapped IPv6 form choose alike.
size_t WorkerIndexFor(const asio::ip::address& client, size_t workerCount);
// The same for a client named by the text of its address; a key that is
// no address is hashed as text.
size_t WorkerIndexFor(std::string_view clientKey, size_t workerCount);

}  // namespace vorn_proxy
