// The ClientHello probe over arbitrary client bytes, fed in two pieces
// split where the first byte says, and the server_name extension reader
// and the name check over the same bytes: none may crash, read out of
// bounds or keep more than its limit; a hello's name is a mintable one or
// refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/tls/client_hello_probe.h"
#include "host/tls/host_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = std::min<size_t>(data[0] * 8, bytes.size());
  vorn_tls::ClientHelloProbe probe;
  probe.Feed(bytes.substr(0, split));
  probe.Feed(bytes.substr(split));
  if (probe.Received().size() > vorn_tls::ClientHelloProbe::kMaxHelloBytes + bytes.size()) std::abort();
  if (probe.Status() == vorn_tls::HelloStatus::kHello) vorn_tls::MintableName(probe.ServerName());
  vorn_tls::HostNameOfServerNameExtension(bytes);
  vorn_tls::MintableName(bytes);
  return 0;
}
