#pragma once
// What a client carries inside a CONNECT tunnel, told from its first bytes
// (the client speaks first in both HTTP and TLS): plain HTTP is framed,
// admitted and judged request by request; TLS is relayed, or intercepted,
// when the tunnel's port is one of the TLS ports; anything else is closed,
// as nothing of it could be judged.

#include <cstddef>
#include <string_view>

namespace vorn_proxy {

enum class TunnelProtocol { kUndecided, kHttp, kTls, kOther };

// The longest method name taken for an HTTP request line; after this many
// bytes without a space the tunnel is not HTTP.
inline constexpr size_t kMaxSniffedMethodBytes = 32;

// kUndecided while the bytes could still begin either protocol.
TunnelProtocol ClassifyTunnelStart(std::string_view firstBytes);

}  // namespace vorn_proxy
