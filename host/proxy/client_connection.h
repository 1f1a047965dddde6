#pragma once
// One client connection: frames the client's requests one after another,
// has each judged, answers forbidden ones itself, forwards the others and
// relays their responses, and turns into a tunnel after a CONNECT.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/proxy/asio.h"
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
  ~ClientConnection();

 private:
  asio::awaitable<void> Run();
  asio::awaitable<Framing> ReadRequest(Framing framing);
  // Whether the connection can carry another request afterwards.
  asio::awaitable<bool> HandleRequest();
  asio::awaitable<std::optional<tcp::endpoint>> ResolveUpstream(const vorn_admission::Authority& target);
  asio::awaitable<JudgeResult> JudgeRequest(const tcp::endpoint& upstream);
  asio::awaitable<bool> Forward(const tcp::endpoint& upstream);
  asio::awaitable<bool> SendRequestUpstream(const tcp::endpoint& upstream);
  asio::awaitable<bool> RelayResponse();
  asio::awaitable<void> Tunnel(const tcp::endpoint& upstream);
  asio::awaitable<void> RelayOneWay(tcp::socket& from, tcp::socket& to, std::vector<char>& buffer);
  // Writes a response of the proxy's own; true when it was written and
  // `keepAlive` lets the connection go on.
  asio::awaitable<bool> Answer(const std::string& response, bool keepAlive);
  // Answers a request whose framing is lost and closes the connection.
  asio::awaitable<void> AnswerAndClose(int status, std::string_view explanation);
  asio::awaitable<void> WriteToClient(std::string_view bytes, asio::error_code& error);
  void OnIdle();
  void Close();
  // A request is in flight from its first byte until it is answered.
  void SetInFlight(bool inFlight);

  ProxyWorker& worker_;
  tcp::socket client_;
  tcp::socket upstream_;
  tcp::resolver resolver_;
  IdleWatchdog watchdog_;
  const std::string clientKey_;
  RequestFramer framer_;
  ResponseFramer responseFramer_;
  std::vector<char> clientBuffer_;
  std::vector<char> upstreamBuffer_;
  bool timedOut_ = false;
  bool inFlight_ = false;
};

}  // namespace vorn_proxy
