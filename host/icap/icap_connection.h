#pragma once
// One ICAP client connection: frames its transactions one after another
// (persistent, pipelined), answers OPTIONS, invites the rest of a body
// after its preview, and decides each REQMOD with the judge of the worker
// that the HTTP client's address picks.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/icap/encapsulated_request.h"
#include "host/icap/icap_framer.h"
#include "host/icap/icap_responses.h"
#include "host/icap/icap_service.h"
#include "host/proxy/answered_request.h"
#include "host/proxy/asio.h"
#include "host/proxy/idle_watchdog.h"
#include "host/proxy/proxy_budget.h"
#include "host/proxy/proxy_worker.h"

namespace vorn_icap {

class IcapConnection : public std::enable_shared_from_this<IcapConnection> {
 public:
  // Serves `socket` on the worker's thread until the connection ends.
  // `peerKey` is the ICAP client's address.
  // `slot` counts the connection among the service's open ones.
  static void Serve(tcp::socket socket, vorn_proxy::ProxyWorker& worker, IcapService& service, std::string peerKey,
                    std::unique_ptr<vorn_proxy::ConnectionSlot> slot);

  IcapConnection(tcp::socket socket, vorn_proxy::ProxyWorker& worker, IcapService& service, std::string peerKey,
                 std::unique_ptr<vorn_proxy::ConnectionSlot> slot);

 private:
  asio::awaitable<void> Run();
  asio::awaitable<IcapStep> Read(IcapStep step);
  // Whether the connection can carry another transaction afterwards.
  asio::awaitable<bool> Decide();
  asio::awaitable<IcapAnswer> Decision(const std::string& istag);
  asio::awaitable<std::optional<std::string>> DestinationAddress(const std::string& host);
  asio::awaitable<vorn_proxy::JudgeResult> Judge(const RequestToJudge& request, const std::string& address);
  // The answer of the fleet node the client belongs to, when it is another
  // live one and answers; nullopt to judge here.
  asio::awaitable<std::optional<std::string>> ForwardedAnswer();
  asio::awaitable<std::optional<std::string>> Forward(const FleetNode& owner);
  // Accounts an answer another node judged.
  void NoteForwardedAnswer(std::string_view answer);
  IcapAnswer Allowed(const std::string& istag);
  std::string ClientKey() const;
  asio::awaitable<bool> Write(const IcapAnswer& answer);
  asio::awaitable<bool> Write(std::string_view bytes);
  asio::awaitable<void> AnswerAndClose(int status);
  // The transaction being served from here on.
  void BeginTransaction();
  // What the encapsulated request was, for its account.
  void NoteRequestLine();
  void NoteRequest(const RequestToJudge& request);
  // Hands the transaction that ended to the judge's account, once.
  void AccountTransaction();
  void OnIdle();
  void Close();

  vorn_proxy::ProxyWorker& worker_;
  IcapService& service_;
  tcp::socket socket_;
  tcp::resolver resolver_;
  tcp::socket fleetPeer_;  // a forward's connection to the node that owns the client
  vorn_proxy::IdleWatchdog watchdog_;
  const std::string peerKey_;
  IcapFramer framer_;
  const std::unique_ptr<vorn_proxy::ConnectionSlot> slot_;
  // What the framer holds, counted against the bytes all connections may hold.
  vorn_proxy::HeldBytes held_;
  // From a transaction's first byte to its answer: what a drain waits for.
  vorn_proxy::InFlightRequest inFlight_;
  bool timedOut_ = false;
  // The transaction being served, accounted when it ends.
  vorn_proxy::AnsweredRequest answered_;
};

}  // namespace vorn_icap
