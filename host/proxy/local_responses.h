#pragma once
// The responses the proxy gives itself instead of the upstream's.

#include <string>
#include <string_view>

namespace vorn_proxy {

// "HTTP/1.1 <status> <reason>" with a small HTML page about `explanation`
// (plain text, escaped here) and "Connection: close" unless `keepAlive`.
std::string LocalResponse(int status, std::string_view explanation, bool keepAlive);

// The answer to a request the judge forbade, carrying its notification.
std::string ForbiddenResponse(std::string_view notification, bool keepAlive);

// What the client reads before it sends a body it announced with
// "Expect: 100-continue".
inline constexpr std::string_view kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

// The proxy's answer to a CONNECT whose tunnel is open.
inline constexpr std::string_view kTunnelEstablishedResponse = "HTTP/1.1 200 Connection Established\r\n\r\n";

std::string HtmlEscape(std::string_view text);

}  // namespace vorn_proxy
