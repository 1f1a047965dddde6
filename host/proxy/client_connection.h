#pragma once
// One client connection: frames the client's requests one after another,
// has each judged, answers forbidden ones itself, forwards the others and
// relays their responses, and turns into a tunnel after a CONNECT. With TLS
// interception on, the tunnel's TLS session is stacked under the same
// request handling, towards the CONNECT's server over TLS.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/proxy/asio.h"
#include "host/proxy/byte_stream.h"
#include "host/proxy/idle_watchdog.h"
#include "host/proxy/proxy_worker.h"
#include "host/proxy/request_framer.h"
#include "host/proxy/response_framer.h"

namespace vorn_proxy {

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  // Serves `client` on the worker's thread until the connection ends.
  // `clientKey` names the client to the judge.
  static void Serve(tcp::socket client, ProxyWorker& worker, std::string clientKey);

  ClientConnection(tcp::socket client, ProxyWorker& worker, std::string clientKey);

 private:
  // The server of an intercepted tunnel: every request inside goes there.
  struct InterceptedServer {
    vorn_admission::Authority server;  // the server name the client asked for, the CONNECT's port
    tcp::endpoint endpoint;
  };

  asio::awaitable<void> Run();
  asio::awaitable<void> ServeRequests();
  asio::awaitable<Framing> ReadRequest(Framing framing);
  // Whether the connection can carry another request afterwards.
  asio::awaitable<bool> HandleRequest();
  asio::awaitable<std::optional<tcp::endpoint>> ResolveUpstream(const vorn_admission::Authority& target);
  asio::awaitable<JudgeResult> JudgeRequest(const tcp::endpoint& upstream);
  asio::awaitable<bool> Forward(const tcp::endpoint& upstream);
  // False with upstreamFailure_ saying why, when it names more than an
  // unreachable server.
  asio::awaitable<bool> ConnectUpstream(const tcp::endpoint& upstream);
  asio::awaitable<bool> SendRequestUpstream(const tcp::endpoint& upstream);
  asio::awaitable<bool> RelayResponse();
  asio::awaitable<void> Tunnel(const tcp::endpoint& upstream, const vorn_admission::Authority& target);
  asio::awaitable<void> InterceptTunnel(const tcp::endpoint& upstream, const vorn_admission::Authority& target);
  asio::awaitable<void> RelayTunnel(std::string_view clientBytes);
  asio::awaitable<void> RelayOneWay(ByteStream& from, ByteStream& to, std::vector<char>& buffer);
  // Writes a response of the proxy's own; true when it was written and
  // `keepAlive` lets the connection go on.
  asio::awaitable<bool> Answer(const std::string& response, bool keepAlive);
  // Answers a request whose framing is lost and closes the connection.
  asio::awaitable<void> AnswerAndClose(int status, std::string_view explanation);
  asio::awaitable<void> WriteToClient(std::string_view bytes, asio::error_code& error);
  void OnIdle();
  void Close();

  ProxyWorker& worker_;
  std::unique_ptr<ByteStream> client_;
  std::unique_ptr<ByteStream> upstream_;  // null between requests
  std::optional<InterceptedServer> intercepted_;
  std::string upstreamFailure_;
  tcp::resolver resolver_;
  IdleWatchdog watchdog_;
  const std::string clientKey_;
  RequestFramer framer_;
  ResponseFramer responseFramer_;
  std::vector<char> clientBuffer_;
  std::vector<char> upstreamBuffer_;
  bool timedOut_ = false;
};

}  // namespace vorn_proxy
