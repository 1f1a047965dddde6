#include "host/proxy/forward_proxy.h"

#include "host/proxy/client_connection.h"
#include "host/proxy/local_responses.h"

namespace vorn_proxy {
namespace {

constexpr int kStatusForbidden = 403;

std::string DoorRefusal(int status) {
  return LocalResponse(status,
                       status == kStatusForbidden ? "This proxy does not serve your address."
                                                  : "This proxy serves as many connections as it can; try again later.",
                       false);
}

}  // namespace

ForwardProxy::ForwardProxy(const ProxyOptions& options, RequestJudge& judge)
    : ForwardProxy(options, judge, {&ClientConnection::Serve, &DoorRefusal}) {}

ForwardProxy::ForwardProxy(const ProxyOptions& options, RequestJudge& judge, FrontEnd frontEnd)
    : options_(options), runtime_(options_, judge, std::move(frontEnd)) {}

ForwardProxy::~ForwardProxy() { Stop(); }

bool ForwardProxy::Start(std::string& failure) { return runtime_.Start(failure); }

uint16_t ForwardProxy::Port() const { return runtime_.Port(); }

bool ForwardProxy::Drain(std::chrono::milliseconds deadline) { return runtime_.Drain(deadline); }

void ForwardProxy::Stop() { runtime_.Stop(); }

size_t ForwardProxy::OpenConnections() const { return runtime_.OpenConnections(); }

void ForwardProxy::GiveBackMemory() { runtime_.GiveBackMemory(); }

}  // namespace vorn_proxy
