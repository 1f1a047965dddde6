#include "host/transparent/redirected_connections.h"

#include "host/proxy/client_connection.h"
#include "host/transparent/original_destination.h"

namespace vorn_transparent {
namespace {

void Serve(tcp::socket client, vorn_proxy::ProxyWorker& worker, std::string clientKey,
           std::unique_ptr<vorn_proxy::ConnectionSlot> slot) {
  OriginalDestination original = FindOriginalDestination(client);
  if (original.kind == OriginalDestination::Kind::kRedirected) {
    vorn_proxy::ClientConnection::ServeRedirected(std::move(client), worker, std::move(clientKey), std::move(slot),
                                                  original.endpoint);
    return;
  }
  asio::error_code ignored;
  const tcp::endpoint local = client.local_endpoint(ignored);
  worker.judge.NoteRedirectedConnection(clientKey, local.address().to_string(), local.port(),
                                        original.failure);
  client.close(ignored);
}

// The client may be speaking TLS or anything else: a connection refused at
// the door is closed without an answer.
std::string NoAnswer(int /*status*/) { return {}; }

}  // namespace

vorn_proxy::FrontEnd RedirectedConnections() { return {&Serve, &NoAnswer, vorn_proxy::ConnectionPlacement::kByPeer}; }

}  // namespace vorn_transparent
