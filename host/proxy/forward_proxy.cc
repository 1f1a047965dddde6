#include "host/proxy/forward_proxy.h"

#include "host/proxy/client_connection.h"

namespace vorn_proxy {

ForwardProxy::ForwardProxy(const ProxyOptions& options, RequestJudge& judge)
    : options_(options), runtime_(options_, judge, &ClientConnection::Serve) {}

ForwardProxy::~ForwardProxy() { Stop(); }

bool ForwardProxy::Start(std::string& failure) { return runtime_.Start(failure); }

uint16_t ForwardProxy::Port() const { return runtime_.Port(); }

void ForwardProxy::Stop() { runtime_.Stop(); }

}  // namespace vorn_proxy
