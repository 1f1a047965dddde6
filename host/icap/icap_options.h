#pragma once
// How the ICAP service listens and what it announces to its clients.

#include <chrono>
#include <cstddef>
#include <string>

#include "host/proxy/proxy_options.h"

namespace vorn_icap {

inline constexpr uint16_t kDefaultIcapPort = 1344;

struct IcapOptions {
  IcapOptions() { serving.listenPort = kDefaultIcapPort; }

  // Address, allowed clients, workers, the request, header and connection
  // limits (Max-Connections announces the latter), judging or --bypass, and
  // the client idle span inside a transaction, as the forward proxy has
  // them.
  vorn_proxy::ProxyOptions serving;
  // The field of the ICAP head naming the HTTP client's address; it picks
  // the worker, so that one client's requests meet one analyser. Without
  // it the ICAP client's own address does.
  std::string clientIpHeader = "X-Client-IP";
  // The body bytes a client sends before the service asks for the rest;
  // a request without a body is decided on its header section alone.
  size_t previewBytes = 4096;
  unsigned optionsTtlSeconds = 60;
  // An idle persistent connection is closed after this long; longer than
  // the ICAP clients' own idle limits, so that the client closes first and
  // never sends a transaction into a connection being closed.
  std::chrono::milliseconds idleConnectionTimeout{600'000};
};

}  // namespace vorn_icap
