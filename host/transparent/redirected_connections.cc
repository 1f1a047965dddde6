#include "host/transparent/redirected_connections.h"

#include "host/admission/request_target.h"
#include "host/proxy/answered_request.h"
#include "host/proxy/client_connection.h"
#include "host/transparent/original_destination.h"
#include "host/transparent/socket_owner.h"

namespace vorn_transparent {
namespace {

// The connection was placed on its worker by the client's address alone;
// the judge, the decision log and the audit record see its user too.
void Serve(tcp::socket client, vorn_proxy::ProxyWorker& worker, std::string /*peerAddress*/,
           std::unique_ptr<vorn_proxy::ConnectionSlot> slot) {
  asio::error_code error;
  const tcp::endpoint peer = client.remote_endpoint(error);
  if (error) return;
  OriginalDestination original = FindOriginalDestination(client);
  if (original.kind == OriginalDestination::Kind::kRedirected) {
    vorn_proxy::ClientConnection::ServeRedirected(
        std::move(client), worker, DescribeLocalClient(peer, original.endpoint), std::move(slot), original.endpoint);
    return;
  }
  const tcp::endpoint local = client.local_endpoint(error);
  vorn_proxy::AnsweredRequest refused;
  refused.Begin(DescribeLocalClient(peer, local));
  refused.destination = vorn_admission::AuthorityText({local.address().to_string(), local.port()});
  refused.Answered(0, vorn_proxy::AnswerOutcome::kTunnelClosed, original.failure);
  refused.Finish("");
  worker.judge.Account(refused);
  client.close(error);
}

// The client may be speaking TLS or anything else: a connection refused at
// the door is closed without an answer.
std::string NoAnswer(int /*status*/) { return {}; }

}  // namespace

vorn_proxy::FrontEnd RedirectedConnections() { return {&Serve, &NoAnswer, vorn_proxy::ConnectionPlacement::kByPeer}; }

}  // namespace vorn_transparent
