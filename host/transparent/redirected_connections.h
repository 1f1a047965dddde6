#pragma once
// The front end of the transparent mode: each accepted connection was
// redirected by nftables, and is served as a tunnel to its original
// destination (ClientConnection::ServeRedirected); one made straight to
// the proxy's port is closed unserved and reported, never forwarded to
// the proxy again.

#include "host/proxy/worker_runtime.h"

namespace vorn_transparent {

vorn_proxy::FrontEnd RedirectedConnections();

}  // namespace vorn_transparent
