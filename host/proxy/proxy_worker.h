#pragma once
// One worker of the proxy: the thread that serves its clients' connections
// and the thread on which their requests are judged, one at a time.

#include <cstddef>
#include <memory>
#include <thread>

#include "host/proxy/asio.h"
#include "host/proxy/proxy_options.h"
#include "host/proxy/request_judge.h"
#include "host/tls/tls_interception.h"

namespace vorn_proxy {

struct ProxyWorker {
  ProxyWorker(size_t workerIndex, const ProxyOptions& proxyOptions, RequestJudge& requestJudge,
              vorn_tls::TlsInterception* tlsInterception)
      : index(workerIndex), options(proxyOptions), judge(requestJudge), interception(tlsInterception) {}

  const size_t index;
  const ProxyOptions& options;
  RequestJudge& judge;
  // Null: CONNECT tunnels are relayed unread.
  vorn_tls::TlsInterception* const interception;
  asio::io_context io{1};
  // Declared after `io`: destroyed first, so that a judgement still running
  // at shutdown finishes while the connection it belongs to can be released.
  asio::thread_pool judgeThread{1};
  // Where leaves for intercepted tunnels are minted (likewise after `io`).
  asio::thread_pool mintThread{1};
  std::thread ioThread;
};

}  // namespace vorn_proxy
