// ForwardProxy end to end: curl uploads through the proxy to a loopback
// upstream; each request is judged exactly as curl sent it, forbidden ones
// are answered 403 and never reach the upstream, allowed ones reach it byte
// for byte; ambiguous, oversized, broken and stalled requests are answered
// or dropped without stopping the other connections.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "host/proxy/forward_proxy.h"
#include "proxy_test_support.h"

namespace vorn_proxy {
namespace {

using namespace testing_support;

class ForwardProxyTest : public testing::Test {
 protected:
  void SetUp() override { upstream_ = std::make_unique<TestUpstream>(); }

  void StartProxy(ProxyOptions options = ProxyOptions()) {
    options.listenPort = 0;
    proxy_ = std::make_unique<ForwardProxy>(options, judge_);
    std::string failure;
    ASSERT_TRUE(proxy_->Start(failure)) << failure;
  }

  uint16_t ProxyPort() const { return proxy_->Port(); }
  std::string UpstreamUrl(const std::string& path = "/upload") const {
    return "http://127.0.0.1:" + std::to_string(upstream_->Port()) + path;
  }
  CurlRun Curl(const std::vector<std::string>& transfers) const { return RunCurl(ProxyPort(), transfers); }

  // Every judged request that was allowed reached the upstream, in order,
  // byte for byte as judged; nothing else did.
  void ExpectUpstreamGotExactlyTheAllowed() const {
    std::vector<std::string> expected;
    for (const JudgedRequest& judged : judge_.Judged())
      if (judged.request.find(kForbiddenMarker) == std::string::npos) expected.push_back(judged.request);
    EXPECT_EQ(upstream_->Requests(), expected);
  }

  MarkerJudge judge_;
  std::unique_ptr<TestUpstream> upstream_;
  std::unique_ptr<ForwardProxy> proxy_;
  UploadFiles files_;
};

class UploadTest : public ForwardProxyTest, public testing::WithParamInterface<std::tuple<UploadCase, bool>> {};

// An upload is judged once, as curl sent it, with the upstream's address;
// allowed, it reaches the upstream byte for byte and the response comes
// back; forbidden, curl gets the 403 page with the escaped notification
// and the upstream sees no connection.
TEST_P(UploadTest, ReachesTheUpstreamOnlyWhenAllowed) {
  const auto& [upload, forbidden] = GetParam();
  StartProxy();
  const std::string content = FileContent(upload.size, forbidden);
  const CurlRun run = Curl({upload.arguments(files_.Write("figures.txt", content), UpstreamUrl())});
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const std::vector<JudgedRequest> judged = judge_.Judged();
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_NE(judged[0].request.find(content), std::string::npos) << "the body as one piece, for every framing";
  EXPECT_EQ(judged[0].upstreamAddress, "127.0.0.1");
  EXPECT_EQ(judged[0].upstreamPort, upstream_->Port());
  EXPECT_EQ(judged[0].clientKey, "127.0.0.1");
  if (forbidden) {
    EXPECT_EQ(StatusCodes(run.output), std::vector<int>{403});
    EXPECT_NE(run.output.find(kEscapedNotification), std::string::npos) << run.output;
    EXPECT_EQ(upstream_->Connections(), 0u);
  } else {
    EXPECT_EQ(StatusCodes(run.output), std::vector<int>{200});
    EXPECT_NE(run.output.find(TestUpstream::kUpstreamBody), std::string::npos) << run.output;
  }
  ExpectUpstreamGotExactlyTheAllowed();
}

INSTANTIATE_TEST_SUITE_P(Curl, UploadTest, testing::Combine(testing::ValuesIn(kUploads), testing::Bool()),
                         [](const testing::TestParamInfo<UploadTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Forbidden" : "Allowed");
                         });

// Several requests on one kept-alive connection are judged one by one: a
// forbidden one in the middle is answered 403 and the connection carries
// on with the next.
TEST_F(ForwardProxyTest, JudgesEachRequestOfAKeptAliveConnection) {
  StartProxy();
  const std::string allowed = files_.Write("allowed.txt", FileContent(5000, false));
  const std::string forbidden = files_.Write("forbidden.txt", FileContent(5000, true));
  const CurlRun run = Curl({"-F 'file=@" + allowed + "' " + UpstreamUrl("/one"),
                            "-X PUT --data-binary @" + forbidden + " " + UpstreamUrl("/two"),
                            "-H 'Transfer-Encoding: chunked' --data-binary @" + allowed + " " + UpstreamUrl("/three"),
                            UpstreamUrl("/four")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), (std::vector<int>{200, 403, 200, 200}));
  EXPECT_EQ(NewConnections(run.output), (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(judge_.Judged().size(), 4u);
  EXPECT_EQ(upstream_->Requests().size(), 3u);
  ExpectUpstreamGotExactlyTheAllowed();
}

// Clients uploading at once are all served; every client address lands on
// one worker, whose judgements never overlap, the large requests' on the
// judging thread and the small ones' judged in place while it is idle, on
// whichever of the worker's connection threads serves them.
TEST_F(ForwardProxyTest, ServesManyConnectionsAtOnce) {
  ProxyOptions options;
  options.workers = 4;
  options.connectionThreads = 3;
  StartProxy(options);
  constexpr size_t kClients = 8;
  std::vector<std::string> files;
  for (size_t i = 0; i < kClients; ++i)
    files.push_back(
        files_.Write("file" + std::to_string(i), FileContent((i < kClients / 2 ? 200 * 1024 : 900) + i, i % 2 == 1)));
  std::vector<CurlRun> runs(kClients);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { runs[i] = Curl({"-X PUT --data-binary @" + files[i] + " " + UpstreamUrl()}); });
  for (std::thread& client : clients) client.join();

  for (size_t i = 0; i < kClients; ++i)
    EXPECT_EQ(StatusCodes(runs[i].output), std::vector<int>{i % 2 == 1 ? 403 : 200}) << runs[i].output;
  const std::vector<JudgedRequest> judged = judge_.Judged();
  ASSERT_EQ(judged.size(), kClients);
  for (const JudgedRequest& request : judged) EXPECT_EQ(request.worker, judged[0].worker);
  EXPECT_FALSE(judge_.Overlapped());
  EXPECT_EQ(upstream_->Requests().size(), kClients / 2);
}

struct AmbiguousCase {
  const char* name;
  std::string head;  // after the request line and Host field
  std::string body;
};

void PrintTo(const AmbiguousCase& c, std::ostream* out) { *out << c.name; }

class AmbiguousFramingTest : public ForwardProxyTest, public testing::WithParamInterface<AmbiguousCase> {};

// A request whose end servers could place differently is answered 400 and
// nothing of it, nor of what it might smuggle, is judged or forwarded.
TEST_P(AmbiguousFramingTest, IsRefusedAndNeverForwarded) {
  StartProxy();
  const std::string smuggled =
      "POST " + UpstreamUrl("/smuggled") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream_->Port()) +
      "\r\nContent-Length: " + std::to_string(kForbiddenMarker.size()) + "\r\n\r\n" + std::string(kForbiddenMarker);
  const std::string requestLine = "POST " + UpstreamUrl() + " HTTP/1.1";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(upstream_->Port());
  std::string request = requestLine + "\r\n" + host + "\r\n" + GetParam().head + GetParam().body + smuggled;
  if (std::string_view(GetParam().name) == "BareLfLineEnds")
    request = requestLine + "\n" + host + "\n" + GetParam().head + GetParam().body + smuggled;

  const std::string answer = RawExchange(ProxyPort(), request);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(judge_.Judged().empty());
  EXPECT_EQ(upstream_->Connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AmbiguousFramingTest,
    testing::Values(AmbiguousCase{"ContentLengthWithTransferEncoding",
                                  "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n"},
                    AmbiguousCase{"TwoContentLengths", "Content-Length: 4\r\nContent-Length: 0\r\n\r\n", "abcd"},
                    AmbiguousCase{"SpaceBeforeTheColon", "Content-Length : 4\r\n\r\n", "abcd"},
                    AmbiguousCase{"ObsFoldedTransferEncoding", "Transfer-Encoding:\r\n chunked\r\n\r\n", "0\r\n\r\n"},
                    AmbiguousCase{"BareLfLineEnds", "Content-Length: 4\n\n", "abcd"},
                    AmbiguousCase{"ChunkDataWithoutItsCrlf", "Transfer-Encoding: chunked\r\n\r\n",
                                  "4\r\nabcdXY0\r\n\r\n"}),
    [](const testing::TestParamInfo<AmbiguousCase>& info) { return info.param.name; });

// A request above the configured limit is answered 413 before it is judged,
// whether its size was announced or arrived chunk by chunk.
TEST_F(ForwardProxyTest, RefusesRequestsAboveTheLimit) {
  ProxyOptions options;
  options.maxRequestBytes = 256 * 1024;
  StartProxy(options);
  const std::string large = files_.Write("large.bin", FileContent(1024 * 1024, false));
  const CurlRun announced = Curl({"-X PUT --data-binary @" + large + " " + UpstreamUrl()});
  const CurlRun chunked = Curl({"-H 'Transfer-Encoding: chunked' --data-binary @" + large + " " + UpstreamUrl()});
  EXPECT_EQ(StatusCodes(announced.output), std::vector<int>{413}) << announced.output;
  EXPECT_EQ(StatusCodes(chunked.output), std::vector<int>{413}) << chunked.output;
  EXPECT_TRUE(judge_.Judged().empty());
  EXPECT_EQ(upstream_->Connections(), 0u);
  const CurlRun small = Curl({"-X PUT --data-binary @" + files_.Write("small.bin", "small") + " " + UpstreamUrl()});
  EXPECT_EQ(StatusCodes(small.output), std::vector<int>{200}) << small.output;
}

// A malformed request, a client gone in the middle of its body, a client
// that stalls and an unreachable upstream each end only their own request:
// the same worker keeps serving, and only complete requests are judged.
TEST_F(ForwardProxyTest, BadClientsDoNotStopTheOthers) {
  ProxyOptions options;
  options.workers = 1;
  options.clientIdleTimeout = std::chrono::milliseconds(300);
  StartProxy(options);
  const std::string upload = "-X PUT --data-binary @" + files_.Write("ok.txt", "fine") + " " + UpstreamUrl();

  RawClient stalled(ProxyPort());
  ASSERT_TRUE(stalled.Send("PUT " + UpstreamUrl() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Len"));
  EXPECT_TRUE(RawExchange(ProxyPort(), "NOT HTTP AT ALL\r\n\r\n").starts_with("HTTP/1.1 400 "));
  const std::string cutShort = "PUT " + UpstreamUrl() +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream_->Port()) +
                               "\r\nContent-Length: 1000\r\n\r\nonly part";
  EXPECT_EQ(RawExchange(ProxyPort(), cutShort), "");
  EXPECT_EQ(StatusCodes(Curl({upload}).output), std::vector<int>{200});

  const uint16_t closedPort = TestUpstream().Port();  // nothing listens there once it is gone
  const CurlRun unreachable = Curl({"-X PUT --data-binary @" + files_.Write("b.txt", "b") +
                                    " http://127.0.0.1:" + std::to_string(closedPort) + "/x"});
  EXPECT_EQ(StatusCodes(unreachable.output), std::vector<int>{502}) << unreachable.output;

  EXPECT_TRUE(stalled.ReadUntilClose().starts_with("HTTP/1.1 408 "));
  EXPECT_EQ(StatusCodes(Curl({upload}).output), std::vector<int>{200});
  EXPECT_EQ(judge_.Judged().size(), 3u);  // the two uploads and the one to the closed port
  EXPECT_EQ(upstream_->Requests().size(), 2u);
}

class ResponseRelayTest : public ForwardProxyTest, public testing::WithParamInterface<ReplyFraming> {};

// Responses framed by length, by chunks or by the close are relayed whole,
// and a HEAD response has no body; only a response that ends with the close
// ends the client connection, and the upstream connection, which otherwise
// carries the client's next request.
TEST_P(ResponseRelayTest, RelaysTheResponseAsFramed) {
  upstream_ = std::make_unique<TestUpstream>(GetParam());
  StartProxy();
  const CurlRun run = Curl({UpstreamUrl("/a"), "-I " + UpstreamUrl("/b"), UpstreamUrl("/c")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), (std::vector<int>{200, 200, 200}));
  const std::string body(TestUpstream::kUpstreamBody);
  EXPECT_NE(run.output.find(body + "code=200"), run.output.rfind(body + "code=200")) << "two bodies";
  const bool closes = GetParam() == ReplyFraming::kUntilClose;
  EXPECT_EQ(NewConnections(run.output), (std::vector<int>{1, closes ? 1 : 0, closes ? 1 : 0}));
  EXPECT_EQ(upstream_->Connections(), closes ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Framings, ResponseRelayTest,
                         testing::Values(ReplyFraming::kContentLength, ReplyFraming::kChunked,
                                         ReplyFraming::kUntilClose),
                         [](const testing::TestParamInfo<ReplyFraming>& info) {
                           switch (info.param) {
                             case ReplyFraming::kContentLength:
                               return "ContentLength";
                             case ReplyFraming::kChunked:
                               return "Chunked";
                             case ReplyFraming::kUntilClose:
                               return "UntilClose";
                             case ReplyFraming::kOneRequestPerConnection:
                             case ReplyFraming::kStallsAfterOneRequest:
                               break;
                           }
                           return "";
                         });

// An upstream that closes a kept connection instead of answering the next
// request on it: a request that may be repeated goes again on a new
// connection, a POST is answered 502 and never sent twice.
TEST_F(ForwardProxyTest, RepeatsOnlyIdempotentRequestsAfterAKeptConnectionClosed) {
  upstream_ = std::make_unique<TestUpstream>(ReplyFraming::kOneRequestPerConnection);
  StartProxy();
  const CurlRun run = Curl({UpstreamUrl("/a"), UpstreamUrl("/b"), "-d posted " + UpstreamUrl("/c")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), (std::vector<int>{200, 200, 502}));
  EXPECT_EQ(NewConnections(run.output), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(upstream_->Requests().size(), 2u);
  EXPECT_EQ(upstream_->Connections(), 2u);
}

// With judging switched off every request is forwarded and the judge is
// never asked.
TEST_F(ForwardProxyTest, BypassForwardsWithoutJudging) {
  ProxyOptions options;
  options.inspect = false;
  StartProxy(options);
  const std::string forbidden = files_.Write("forbidden.txt", FileContent(4000, true));
  const CurlRun run = Curl({"-X PUT --data-binary @" + forbidden + " " + UpstreamUrl()});
  EXPECT_EQ(StatusCodes(run.output), std::vector<int>{200}) << run.output;
  EXPECT_TRUE(judge_.Judged().empty());
  EXPECT_EQ(upstream_->Requests().size(), 1u);
}

// An upstream that stops reading on a kept connection is given as long to
// take the next request as a new connection: a request too large for the
// sockets' buffers is answered 504 once that time is out, not sent again.
TEST_F(ForwardProxyTest, AKeptUpstreamThatStopsReadingTimesOut) {
  upstream_ = std::make_unique<TestUpstream>(ReplyFraming::kStallsAfterOneRequest);
  ProxyOptions options;
  options.upstreamTimeout = std::chrono::seconds(1);
  StartProxy(options);
  const std::string large = files_.Write("large.bin", FileContent(16 * 1024 * 1024, false));
  const CurlRun run = Curl({UpstreamUrl("/a"), "-X PUT --data-binary @" + large + " " + UpstreamUrl("/b")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), (std::vector<int>{200, 504}));
  EXPECT_EQ(upstream_->Connections(), 1u);
}

}  // namespace
}  // namespace vorn_proxy
