// CONNECT tunnels by what they carry: the first bytes tell plain HTTP
// (framed, admitted and judged request by request, like any proxied
// request), TLS (relayed to a TLS port and logged as not inspected, closed
// to any other port) and anything else (closed).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "host/proxy/forward_proxy.h"
#include "host/proxy/local_responses.h"
#include "host/proxy/tunnel_first_bytes.h"
#include "proxy_test_support.h"

extern char** environ;

namespace vorn_proxy {
namespace {

using namespace testing_support;

struct SniffCase {
  const char* name;
  std::string bytes;
  TunnelProtocol protocol;
};

void PrintTo(const SniffCase& c, std::ostream* out) { *out << c.name; }

class TunnelSniffTest : public testing::TestWithParam<SniffCase> {};

// Every prefix but the whole is undecided or already the same answer; the
// whole bytes decide.
TEST_P(TunnelSniffTest, TellsTheProtocolFromTheFirstBytes) {
  const SniffCase& c = GetParam();
  EXPECT_EQ(ClassifyTunnelStart(c.bytes), c.protocol);
  for (size_t length = 0; length < c.bytes.size(); ++length) {
    const TunnelProtocol early = ClassifyTunnelStart(std::string_view(c.bytes).substr(0, length));
    EXPECT_TRUE(early == TunnelProtocol::kUndecided || early == c.protocol) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FirstBytes, TunnelSniffTest,
    testing::Values(SniffCase{"HttpRequestLine", "POST /upload HTTP/1.1\r\n", TunnelProtocol::kHttp},
                    SniffCase{"ExtensionMethod", "PROPFIND /dav HTTP/1.1\r\n", TunnelProtocol::kHttp},
                    SniffCase{"TlsClientHello", std::string("\x16\x03\x01\x02\x00\x01", 6), TunnelProtocol::kTls},
                    SniffCase{"TlsAlertRecord", std::string("\x15\x03\x03", 3), TunnelProtocol::kOther},
                    SniffCase{"HandshakeTypeWithoutTlsVersion", std::string("\x16\x01", 2), TunnelProtocol::kOther},
                    SniffCase{"SshBanner", "SSH-2.0-client\r\n", TunnelProtocol::kOther},
                    SniffCase{"LeadingSpace", " GET / HTTP/1.1\r\n", TunnelProtocol::kOther},
                    SniffCase{"BinaryBytes", std::string("\x00\x01\x02", 3), TunnelProtocol::kOther},
                    SniffCase{"OverlongMethod", std::string(kMaxSniffedMethodBytes + 1, 'A'), TunnelProtocol::kOther}),
    [](const testing::TestParamInfo<SniffCase>& info) { return info.param.name; });

uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

bool Accepts(uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::error_code error;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  return !error;
}

// `openssl s_server -www` on 127.0.0.1 with a throwaway self-signed
// certificate; Started() is false when openssl cannot run.
class TlsServer {
 public:
  TlsServer() : directory_(files_.Write("probe", "")), port_(FreePort()) {
    directory_ = std::filesystem::path(directory_).parent_path().string();
    const std::string key = directory_ + "/key.pem";
    const std::string certificate = directory_ + "/cert.pem";
    if (Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate, "-days",
             "1", "-subj", "/CN=127.0.0.1"}) != 0)
      return;
    const std::vector<std::string> server = {
        "openssl", "s_server", "-quiet", "-www",     "-accept", "127.0.0.1:" + std::to_string(port_),
        "-key",    key,        "-cert",  certificate};
    pid_ = Spawn(server);
    for (int attempt = 0; attempt < 100 && pid_ > 0 && !Accepts(port_); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~TlsServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0 && Accepts(port_); }
  uint16_t Port() const { return port_; }

 private:
  static pid_t Spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int Run(const std::vector<std::string>& words) {
    const pid_t pid = Spawn(words);
    int status = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  UploadFiles files_;
  std::string directory_;
  uint16_t port_;
  pid_t pid_ = -1;
};

class ConnectTunnelTest : public testing::Test {
 protected:
  void StartProxy(ProxyOptions options = ProxyOptions()) {
    options.listenPort = 0;
    proxy_ = std::make_unique<ForwardProxy>(options, judge_);
    std::string failure;
    ASSERT_TRUE(proxy_->Start(failure)) << failure;
  }
  std::string UpstreamUrl() const { return "http://127.0.0.1:" + std::to_string(upstream_.Port()) + "/upload"; }

  MarkerJudge judge_;
  TestUpstream upstream_;
  std::unique_ptr<ForwardProxy> proxy_;
  UploadFiles files_;
};

// curl -p tunnels plain http:// requests: each is judged as admitted, a
// forbidden upload is answered 403 inside the tunnel and never reaches the
// server, an allowed one reaches it as judged; the tunnel carries on.
TEST_F(ConnectTunnelTest, JudgesPlainHttpInsideATunnel) {
  StartProxy();
  std::string forbiddenContent = "quarterly figures\n" + std::string(kForbiddenMarker);
  const std::string forbidden = files_.Write("forbidden.txt", forbiddenContent);
  const std::string allowed = files_.Write("allowed.txt", "harmless figures");
  const CurlRun run = RunCurl(proxy_->Port(), {"--proxytunnel -F 'file=@" + forbidden + "' " + UpstreamUrl(),
                                               "--proxytunnel -X PUT --data-binary @" + allowed + " " + UpstreamUrl()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(StatusCodes(run.output), (std::vector<int>{403, 200})) << run.output;
  const std::vector<JudgedRequest> judged = judge_.Judged();
  ASSERT_EQ(judged.size(), 2u);
  EXPECT_TRUE(judged[0].request.starts_with("POST /upload HTTP/1.1\r\n")) << judged[0].request;
  EXPECT_EQ(upstream_.Requests(), std::vector<std::string>{judged[1].request});
  EXPECT_TRUE(judge_.UninspectedTunnels().empty());
}

// TLS to a TLS port is relayed, end to end with a real TLS server, and
// logged as not inspected with its destination; to any other port it is
// closed.
TEST_F(ConnectTunnelTest, RelaysTlsOnlyToTlsPorts) {
  TlsServer server;
  if (!server.Started()) GTEST_SKIP() << "openssl s_server cannot run here";
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
  {
    ProxyOptions options;
    options.connectPorts = {server.Port()};
    StartProxy(options);
    const CurlRun relayed = RunCurl(proxy_->Port(), {"-k " + url});
    EXPECT_EQ(StatusCodes(relayed.output), std::vector<int>{200}) << relayed.output;
    EXPECT_EQ(judge_.UninspectedTunnels(1),
              std::vector<std::string>{"127.0.0.1 -> 127.0.0.1:" + std::to_string(server.Port())});
    proxy_.reset();
  }
  StartProxy();  // TLS only to port 443
  const CurlRun refused = RunCurl(proxy_->Port(), {"-k " + url});
  EXPECT_NE(refused.exitCode, 0) << refused.output;
  EXPECT_EQ(judge_.UninspectedTunnels().size(), 1u);
  EXPECT_TRUE(judge_.Judged().empty());
}

// Bytes that are neither HTTP nor TLS end the tunnel: the client reads the
// 200 and then the close, and nothing reaches the server.
TEST_F(ConnectTunnelTest, ClosesTunnelsCarryingAnythingElse) {
  StartProxy();
  const std::string authority = "127.0.0.1:" + std::to_string(upstream_.Port());
  RawClient client(proxy_->Port());
  ASSERT_TRUE(client.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
  ASSERT_TRUE(client.Send("SSH-2.0-client\r\n"));
  EXPECT_EQ(client.ReadUntilClose(), kTunnelEstablishedResponse);
  EXPECT_TRUE(upstream_.Requests().empty());
  EXPECT_TRUE(judge_.Judged().empty());
}

}  // namespace
}  // namespace vorn_proxy
