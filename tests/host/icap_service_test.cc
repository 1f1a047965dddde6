// IcapService over real loopback connections with a judge that forbids
// requests carrying a marker: what OPTIONS announces, 204 only where the
// client offered it and the request echoed byte for byte otherwise, the 403
// page for a forbidden request, the request judged as the origin receives
// it, the HTTP client's address choosing the worker, and malformed or
// unsupported transactions answered with their ICAP status, not a hang,
// many connections on one worker carrying large bodies at once, each
// framed from its own bytes only, and a drain that waits for the
// transaction in flight.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/icap/icap_service.h"
#include "proxy_test_support.h"
#include "tests/support/case_name.h"

namespace vorn_icap {
namespace {

using namespace vorn_proxy::testing_support;

constexpr char kTag[] = "test-tag-1";

std::string Reqmod(const std::string& fields, const std::string& header, const std::string* body) {
  std::string message = "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n" + fields +
                        "Encapsulated: req-hdr=0, " + (body ? "req-body=" : "null-body=") +
                        std::to_string(header.size()) + "\r\n\r\n" + header;
  if (body == nullptr) return message;
  char size[32];
  snprintf(size, sizeof size, "%zx", body->size());
  if (!body->empty()) message += std::string(size) + "\r\n" + *body + "\r\n";
  return message + "0\r\n\r\n";
}

std::string Upload(const std::string& url, const std::string& host, const std::string& content) {
  return "POST " + url + " HTTP/1.1\r\nHost: " + host +
         "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
}

class IcapServiceTest : public testing::Test {
 protected:
  void Start(size_t workers = 1) {
    IcapOptions options;
    options.serving.listenPort = 0;
    options.serving.workers = workers;
    options.serving.maxRequestBytes = 4096;
    service_ = std::make_unique<IcapService>(options, judge_, kTag);
    std::string failure;
    ASSERT_TRUE(service_->Start(failure)) << failure;
  }

  std::string Exchange(const std::string& bytes) { return RawExchange(service_->Port(), bytes); }

  MarkerJudge judge_;
  std::unique_ptr<IcapService> service_;
};

TEST_F(IcapServiceTest, OptionsAnnounceTheService) {
  Start();
  const std::string answer = Exchange("OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("ICAP/1.0 200 OK\r\n")) << answer;
  for (const char* field : {"Methods: REQMOD\r\n", "ISTag: \"test-tag-1\"\r\n", "Allow: 204\r\n", "Preview: 4096\r\n",
                            "Transfer-Preview: *\r\n", "Max-Connections: ", "Options-TTL: ", "Service: "})
    EXPECT_NE(answer.find(field), std::string::npos) << field << " missing from\n" << answer;

  service_->SetServiceTag("test-tag-2");
  EXPECT_NE(Exchange("OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\n\r\n").find("ISTag: \"test-tag-2\""),
            std::string::npos);
}

// An allowed request: 204 where offered, else the request itself comes back
// unchanged, so that the client can forward it.
TEST_F(IcapServiceTest, AllowedRequestsGoOnUnchanged) {
  Start();
  const std::string body = "quarterly figures";
  const std::string header = Upload("http://127.0.0.1:8080/put", "127.0.0.1:8080", body);
  EXPECT_TRUE(Exchange(Reqmod("Allow: 204\r\n", header, &body)).starts_with("ICAP/1.0 204 No Content\r\n"));

  const std::string echoed = Exchange(Reqmod("", header, &body));
  const std::string expected =
      "ICAP/1.0 200 OK\r\nISTag: \"test-tag-1\"\r\nEncapsulated: req-hdr=0, req-body=" + std::to_string(header.size()) +
      "\r\n\r\n" + header + "11\r\n" + body + "\r\n0\r\n\r\n";
  EXPECT_EQ(echoed, expected);
}

// The 403 page carries the judge's notification, escaped, as the proxy's does.
TEST_F(IcapServiceTest, ForbiddenRequestsGetThePage) {
  Start();
  const std::string body = std::string("secret ") + std::string(kForbiddenMarker);
  const std::string answer =
      Exchange(Reqmod("Allow: 204\r\n", Upload("http://127.0.0.1:8080/put", "127.0.0.1:8080", body), &body));
  EXPECT_TRUE(answer.starts_with("ICAP/1.0 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Encapsulated: res-hdr=0, res-body="), std::string::npos) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find(kEscapedNotification), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n0\r\n\r\n")) << answer;
}

// The judge sees what the origin receives, through the front ends'
// admission layer: origin-form target, the Host field, the body in its
// announced framing, the destination's address and the URL's port (443
// for https).
TEST_F(IcapServiceTest, RequestsAreJudgedAsTheOriginReceivesThem) {
  Start();
  const std::string body = "abc";
  Exchange(Reqmod("X-Client-IP: 192.0.2.9\r\n", Upload("https://127.0.0.1/files?id=1", "127.0.0.1", body), &body));
  // The framework's own field and the hop-by-hop ones never reach the module
  // from a client.
  const std::string chunked =
      "POST http://127.0.0.1:81/c HTTP/1.1\r\nHost: 127.0.0.1:81\r\nX-EXHDR-REQUEST-HOST: files.example.test\r\n"
      "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n";
  Exchange(Reqmod("", chunked, &body));

  const std::vector<JudgedRequest> judged = judge_.Judged();
  ASSERT_EQ(judged.size(), 2u);
  EXPECT_EQ(judged[0].request, Upload("/files?id=1", "127.0.0.1", body) + body);
  EXPECT_EQ(judged[0].upstreamAddress, "127.0.0.1");
  EXPECT_EQ(judged[0].upstreamPort, 443);
  EXPECT_EQ(judged[0].clientKey, "192.0.2.9");
  EXPECT_EQ(judged[1].request,
            "POST /c HTTP/1.1\r\nHost: 127.0.0.1:81\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(judged[1].upstreamPort, 81);
  EXPECT_EQ(judged[1].clientKey, "127.0.0.1");  // no client header: the ICAP client's address
}

// Every request of one HTTP client meets the same worker, whichever ICAP
// connection carries it.
TEST_F(IcapServiceTest, TheClientAddressPicksTheWorker) {
  Start(4);
  const std::string get = "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int round = 0; round < 3; ++round)
    for (const char* client : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5"})
      Exchange(Reqmod(std::string("X-Client-IP: ") + client + "\r\n", get, nullptr));
  std::map<std::string, std::set<size_t>> workers;
  for (const JudgedRequest& request : judge_.Judged()) workers[request.clientKey].insert(request.worker);
  ASSERT_EQ(workers.size(), 5u);
  std::set<size_t> allUsed;
  for (const auto& [client, used] : workers) {
    EXPECT_EQ(used.size(), 1u) << client;
    allUsed.insert(used.begin(), used.end());
  }
  EXPECT_GT(allUsed.size(), 1u);  // the clients spread over the workers
  EXPECT_FALSE(judge_.Overlapped());
}

// Several transactions in one write are answered in order on the one
// connection; a CONNECT carries nothing to judge.
TEST_F(IcapServiceTest, PipelinedTransactionsAreAnsweredInOrder) {
  Start();
  const std::string body = std::string(kForbiddenMarker);
  const std::string answer =
      Exchange("OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\n\r\n" +
               Reqmod("Allow: 204\r\n", "CONNECT site.test:443 HTTP/1.1\r\nHost: site.test:443\r\n\r\n", nullptr) +
               Reqmod("Allow: 204\r\n", Upload("http://127.0.0.1/x", "127.0.0.1", body), &body) +
               Reqmod("Allow: 204\r\n", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr));
  const size_t options = answer.find("ICAP/1.0 200 OK\r\nISTag: \"test-tag-1\"\r\nMethods");
  const size_t connect = answer.find("ICAP/1.0 204 ", options);
  const size_t forbidden = answer.find("HTTP/1.1 403 Forbidden", connect);
  const size_t get = answer.find("ICAP/1.0 204 ", forbidden);
  EXPECT_EQ(options, 0u) << answer;
  EXPECT_NE(get, std::string::npos) << answer;
  EXPECT_EQ(judge_.Judged().size(), 2u);
}

// After a transaction that asked to close, the service closes: the client
// need not end its side.
TEST_F(IcapServiceTest, ConnectionCloseEndsTheConnection) {
  Start();
  RawClient client(service_->Port());
  ASSERT_TRUE(client.Send(Reqmod("Allow: 204\r\nConnection: close\r\n",
                                 "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr)));
  EXPECT_TRUE(client.ReadUntilClose().starts_with("ICAP/1.0 204 "));
  EXPECT_EQ(judge_.Judged().size(), 1u);
}

// A preview stop is answered 100 Continue, and the whole body is judged.
TEST_F(IcapServiceTest, BodiesAreJudgedWholeAfterThePreview) {
  Start();
  const std::string body = std::string("head of the body, then ") + std::string(kForbiddenMarker);
  const std::string header = Upload("http://127.0.0.1/x", "127.0.0.1", body);
  RawClient client(service_->Port());
  ASSERT_TRUE(
      client.Send("REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nAllow: 204\r\nPreview: 4\r\nEncapsulated: "
                  "req-hdr=0, req-body=" +
                  std::to_string(header.size()) + "\r\n\r\n" + header + "4\r\nhead\r\n0\r\n\r\n"));
  char rest[16];
  snprintf(rest, sizeof rest, "%zx", body.size() - 4);
  ASSERT_TRUE(client.Send(std::string(rest) + "\r\n" + body.substr(4) + "\r\n0\r\n\r\n"));
  client.EndSending();
  const std::string answer = client.ReadUntilClose();
  EXPECT_TRUE(answer.starts_with("ICAP/1.0 100 Continue\r\n\r\nICAP/1.0 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 403 Forbidden"), std::string::npos) << answer;
  ASSERT_EQ(judge_.Judged().size(), 1u);
  EXPECT_TRUE(judge_.Judged()[0].request.ends_with(body));
}

// A body in chunks of uneven sizes, as an ICAP client relays what it read.
std::string ChunkedBody(const std::string& body) {
  std::string chunked;
  for (size_t start = 0, piece = 1000; start < body.size(); start += piece, piece = piece * 7 % 65521 + 1) {
    const std::string_view chunk = std::string_view(body).substr(start, piece);
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    chunked.append(size).append(chunk).append("\r\n");
  }
  return chunked + "0\r\n\r\n";
}

// Content that tells every connection and round apart at every offset.
std::string BodyOf(size_t connection, size_t round, size_t size) {
  std::string body(size, '\0');
  uint32_t state = static_cast<uint32_t>(connection * 7919 + round * 104729 + 1);
  for (char& byte : body) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return body;
}

struct ConcurrentCase {
  const char* name;
  std::string fields;  // of the ICAP head
  size_t preview;      // the bytes sent before 100 Continue is due; 0 for none
  std::string answerStart;
};

// What one connection sends in one round: the whole transaction at once
// (the service answers 100 Continue and reads on), then its end.
std::string ConcurrentTransaction(const ConcurrentCase& c, const std::string& header, const std::string& body) {
  std::string transaction = "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n" + c.fields;
  if (c.preview > 0) transaction += "Preview: " + std::to_string(c.preview) + "\r\n";
  transaction += "Encapsulated: req-hdr=0, req-body=" + std::to_string(header.size()) + "\r\n\r\n" + header;
  if (c.preview == 0) return transaction + ChunkedBody(body);
  return transaction + ChunkedBody(body.substr(0, c.preview)) + ChunkedBody(body.substr(c.preview));
}

// Many connections on one worker, each carrying large bodies at once: every
// answer is the one its own transaction calls for, every echoed body and
// every judged request is that connection's, byte for byte.
TEST_F(IcapServiceTest, ConcurrentLargeBodiesStayApart) {
  constexpr size_t kConnections = 16;
  constexpr size_t kRounds = 3;
  constexpr size_t kBodyBytes = 384 * 1024;
  IcapOptions options;
  options.serving.listenPort = 0;
  options.serving.maxRequestBytes = 2 * kBodyBytes;
  service_ = std::make_unique<IcapService>(options, judge_, kTag);
  std::string failure;
  ASSERT_TRUE(service_->Start(failure)) << failure;
  const std::string echoStart = "ICAP/1.0 200 OK\r\nISTag: \"test-tag-1\"\r\nEncapsulated: req-hdr=0, req-body=";
  const ConcurrentCase cases[] = {
      {"echoed", "", 0, echoStart},
      {"echoed after the preview", "", 4096, "ICAP/1.0 100 Continue\r\n\r\n" + echoStart},
      {"unchanged after the preview", "Allow: 204\r\n", 4096, "ICAP/1.0 100 Continue\r\n\r\nICAP/1.0 204 "},
  };

  std::vector<std::string> failures(kConnections);
  std::vector<std::thread> clients;
  for (size_t connection = 0; connection < kConnections; ++connection)
    clients.emplace_back([&, connection] {
      for (size_t round = 0; round < kRounds && failures[connection].empty(); ++round) {
        const ConcurrentCase& c = cases[(connection + round) % std::size(cases)];
        const std::string body = BodyOf(connection, round, kBodyBytes);
        const std::string url = "http://127.0.0.1/c" + std::to_string(connection) + "r" + std::to_string(round);
        const std::string header = Upload(url, "127.0.0.1", body);
        const std::string answer = RawExchange(service_->Port(), ConcurrentTransaction(c, header, body));
        std::string expected = c.answerStart;
        if (c.answerStart.ends_with("req-body="))
          expected += std::to_string(header.size()) + "\r\n\r\n" + header + "60000\r\n" + body + "\r\n0\r\n\r\n";
        const bool whole = expected.ends_with("\r\n0\r\n\r\n");
        if (whole ? answer != expected : !answer.starts_with(expected))
          failures[connection] = std::string(c.name) + " " + url + " answered " + answer.substr(0, 200);
      }
    });
  for (std::thread& client : clients) client.join();
  for (const std::string& failed : failures) EXPECT_EQ(failed, "");

  const std::vector<JudgedRequest> judged = judge_.Judged();
  EXPECT_EQ(judged.size(), kConnections * kRounds);
  for (const JudgedRequest& request : judged) {
    const size_t connection = std::stoul(request.request.substr(request.request.find("/c") + 2));
    const size_t round = std::stoul(request.request.substr(request.request.find('r', request.request.find("/c")) + 1));
    EXPECT_TRUE(request.request.ends_with("\r\n\r\n" + BodyOf(connection, round, kBodyBytes)))
        << "the judged body of connection " << connection << " round " << round << " is not its own";
  }
}

struct RefusalCase {
  const char* name;
  std::string transaction;
  std::string answerStart;
  // How the transaction is accounted: the status its client got and why.
  int status;
  const char* outcome;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class IcapRefusalTest : public IcapServiceTest, public testing::WithParamInterface<RefusalCase> {};

// Nothing refused is judged, and the connection ends after the answer;
// each refusal is accounted with its status and a reason.
TEST_P(IcapRefusalTest, AnsweredAndNotJudged) {
  Start();
  const std::string answer = Exchange(GetParam().transaction + "OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\n\r\n");
  EXPECT_TRUE(answer.starts_with(GetParam().answerStart)) << answer;
  EXPECT_TRUE(judge_.Judged().empty());
  const std::vector<vorn_proxy::AnsweredRequest> accounted = judge_.AccountedAtLeast(1);
  ASSERT_FALSE(accounted.empty());
  EXPECT_EQ(accounted[0].status, GetParam().status);
  EXPECT_EQ(vorn_proxy::OutcomeLabel(accounted[0].outcome), GetParam().outcome);
  EXPECT_FALSE(accounted[0].reason.empty());
  // A refused HTTP request is named by its request line.
  if (GetParam().answerStart.starts_with("ICAP/1.0 200")) {
    EXPECT_FALSE(accounted[0].method.empty());
  }
}

const std::string kSmallBody = "abc";
const std::string kLargeBody(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Transactions, IcapRefusalTest,
    testing::Values(
        RefusalCase{"malformed ICAP", "REQMOD icap://127.0.0.1/reqmod ICAP/1.0\nHost: h\r\n\r\n",
                    "ICAP/1.0 400 Bad Request\r\n", 400, "bad_request"},
        RefusalCase{"respmod", "RESPMOD icap://127.0.0.1/respmod ICAP/1.0\r\nEncapsulated: null-body=0\r\n\r\n",
                    "ICAP/1.0 405 Method Not Allowed\r\n", 405, "bad_request"},
        RefusalCase{"ICAP version", "OPTIONS icap://127.0.0.1/reqmod ICAP/1.1\r\n\r\n", "ICAP/1.0 505 ", 505,
                    "bad_request"},
        RefusalCase{"body over the limit",
                    Reqmod("", Upload("http://127.0.0.1/x", "127.0.0.1", kLargeBody), &kLargeBody), "ICAP/1.0 413 ",
                    413, "too_large"},
        // Refused by the proxy's framing rules: the client gets a 400 page
        // inside a 200, and the connection goes on.
        RefusalCase{"two Content-Length fields",
                    Reqmod("",
                           "POST http://127.0.0.1/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n"
                           "Content-Length: 3\r\n\r\n",
                           &kSmallBody),
                    "ICAP/1.0 200 OK\r\nISTag: \"test-tag-1\"\r\nEncapsulated: res-hdr=0, res-body=", 400,
                    "bad_request"},
        RefusalCase{"Host naming another server",
                    Reqmod("", "POST http://127.0.0.1/x HTTP/1.1\r\nHost: elsewhere.test\r\nContent-Length: 3\r\n\r\n",
                           &kSmallBody),
                    "ICAP/1.0 200 OK\r\nISTag: \"test-tag-1\"\r\nEncapsulated: res-hdr=0, res-body=", 400,
                    "bad_request"},
        RefusalCase{
            "body shorter than announced",
            Reqmod("", "POST http://127.0.0.1/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n", &kSmallBody),
            "ICAP/1.0 200 OK\r\nISTag: \"test-tag-1\"\r\nEncapsulated: res-hdr=0, res-body=", 400, "bad_request"},
        RefusalCase{"ftp target", Reqmod("", "GET ftp://127.0.0.1/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr),
                    "ICAP/1.0 200 OK\r\nISTag: \"test-tag-1\"\r\nEncapsulated: res-hdr=0, res-body=", 400,
                    "bad_request"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return CaseName(info.param.name); });

// Connections beyond the limit are refused at once in ICAP's own terms.
TEST(IcapServiceLimits, ConnectionsBeyondTheLimitAreRefused) {
  MarkerJudge judge;
  IcapOptions options;
  options.serving.listenPort = 0;
  options.serving.maxConnections = 1;
  IcapService service(options, judge, kTag);
  std::string failure;
  ASSERT_TRUE(service.Start(failure)) << failure;
  RawClient first(service.Port());
  ASSERT_TRUE(first.Send("OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\n\r\n"));
  const std::string refused = RawExchange(service.Port(), "");
  EXPECT_TRUE(refused.starts_with("ICAP/1.0 503 Service Unavailable\r\nISTag: \"test-tag-1\"\r\n")) << refused;
  first.EndSending();
  EXPECT_NE(first.ReadUntilClose().find("Max-Connections: 1\r\n"), std::string::npos);
}

// Bodies held across all connections stay within the budget: the
// transaction that would go beyond it is refused and its bytes freed.
TEST(IcapServiceLimits, HeldBodiesStayWithinTheBudget) {
  MarkerJudge judge;
  IcapOptions options;
  options.serving.listenPort = 0;
  options.serving.maxBufferedBytes = 3000;
  IcapService service(options, judge, kTag);
  std::string failure;
  ASSERT_TRUE(service.Start(failure)) << failure;
  const std::string small(1000, 's');
  const std::string large(4000, 'l');
  EXPECT_TRUE(
      RawExchange(service.Port(), Reqmod("Allow: 204\r\n", Upload("http://127.0.0.1/s", "127.0.0.1", small), &small))
          .starts_with("ICAP/1.0 204 "));
  EXPECT_TRUE(RawExchange(service.Port(), Reqmod("", Upload("http://127.0.0.1/l", "127.0.0.1", large), &large))
                  .starts_with("ICAP/1.0 503 Service Unavailable\r\n"));
  EXPECT_EQ(judge.Judged().size(), 1u);
  const std::vector<vorn_proxy::AnsweredRequest> accounted = judge.AccountedAtLeast(2);
  ASSERT_EQ(accounted.size(), 2u);
  EXPECT_EQ(vorn_proxy::OutcomeLabel(accounted[0].outcome), "forwarded");
  EXPECT_EQ(accounted[0].status, 204);
  EXPECT_EQ(vorn_proxy::OutcomeLabel(accounted[1].outcome), "overloaded");
}

// A connection that stops inside a transaction is answered 408 and closed
// once the client idle span passes; one between transactions is kept.
TEST(IcapServiceTimeouts, StalledTransactionsEnd) {
  MarkerJudge judge;
  IcapOptions options;
  options.serving.listenPort = 0;
  options.serving.clientIdleTimeout = std::chrono::milliseconds(200);
  IcapService service(options, judge, kTag);
  std::string failure;
  ASSERT_TRUE(service.Start(failure)) << failure;
  RawClient stalled(service.Port());
  ASSERT_TRUE(stalled.Send("REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nEncapsulated: req-hdr=0, null-body=90\r\n\r\n"));
  EXPECT_TRUE(stalled.ReadUntilClose().starts_with("ICAP/1.0 408 "));
}

// A drain waits for the transaction in flight, which is answered in full;
// one that never completes leaves it at its deadline.
TEST_F(IcapServiceTest, DrainLetsTheTransactionInFlightFinish) {
  Start();
  const std::string body = "the rest of the body";
  const std::string header = Upload("http://127.0.0.1/x", "127.0.0.1", body);
  RawClient client(service_->Port());
  ASSERT_TRUE(
      client.Send("REQMOD icap://127.0.0.1/reqmod ICAP/1.0\r\nAllow: 204\r\nPreview: 0\r\nEncapsulated: "
                  "req-hdr=0, req-body=" +
                  std::to_string(header.size()) + "\r\n\r\n" + header + "0\r\n\r\n"));
  ASSERT_EQ(client.ReadUntil("\r\n\r\n"), "ICAP/1.0 100 Continue\r\n\r\n");

  bool drained = false;
  std::thread drain([&] { drained = service_->Drain(std::chrono::seconds(10)); });
  ASSERT_TRUE(client.Send("14\r\n" + body + "\r\n0\r\n\r\n"));
  EXPECT_TRUE(client.ReadUntil("\r\n\r\n").starts_with("ICAP/1.0 204 "));
  drain.join();
  EXPECT_TRUE(drained);
  ASSERT_EQ(judge_.Judged().size(), 1u);
  EXPECT_TRUE(judge_.Judged()[0].request.ends_with(body));
}

TEST_F(IcapServiceTest, AStalledTransactionEndsTheDrainAtItsDeadline) {
  Start();
  RawClient stalled(service_->Port());
  ASSERT_TRUE(stalled.Send("OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\n\r\nREQMOD icap://127.0.0.1/"));
  // The OPTIONS answer: the start of the next transaction came in the same read.
  EXPECT_NE(stalled.ReadUntil("\r\n\r\n"), "");
  EXPECT_FALSE(service_->Drain(std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace vorn_icap
