#include "host/proxy/tunnel_first_bytes.h"

#include "host/admission/framing_rules.h"

namespace vorn_proxy {
namespace {

// A TLS record header: content type handshake, protocol major version 3.
constexpr char kTlsHandshake = 0x16;
constexpr char kTlsMajorVersion = 0x03;

TunnelProtocol ClassifyTls(std::string_view bytes) {
  if (bytes.size() < 2) return TunnelProtocol::kUndecided;
  return bytes[1] == kTlsMajorVersion ? TunnelProtocol::kTls : TunnelProtocol::kOther;
}

// A method token followed by a space.
TunnelProtocol ClassifyHttp(std::string_view bytes) {
  const size_t space = bytes.find(' ');
  const std::string_view method = bytes.substr(0, space);
  if (!method.empty() && !vorn_admission::IsToken(method)) return TunnelProtocol::kOther;
  if (method.size() > kMaxSniffedMethodBytes) return TunnelProtocol::kOther;
  if (space == std::string_view::npos) return TunnelProtocol::kUndecided;
  return method.empty() ? TunnelProtocol::kOther : TunnelProtocol::kHttp;
}

}  // namespace

TunnelProtocol ClassifyTunnelStart(std::string_view firstBytes) {
  if (firstBytes.empty()) return TunnelProtocol::kUndecided;
  if (firstBytes.front() == kTlsHandshake) return ClassifyTls(firstBytes);
  return ClassifyHttp(firstBytes);
}

}  // namespace vorn_proxy
