#pragma once
// What the forward proxy's end-to-end tests share: a judge that forbids
// requests carrying a marker, a loopback upstream that records what
// reaches it, curl run as the client, and a raw socket client for bytes
// curl would never send.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/ssl.hpp>

#include "host/proxy/asio.h"
#include "host/proxy/request_judge.h"

namespace vorn_proxy::testing_support {

inline constexpr std::string_view kForbiddenMarker = "VORN-FORBIDDEN-MARKER";
// Shown on the 403 page; HTML-escaped there.
inline constexpr std::string_view kNotification = "secret <plan>.docx & \"more\" is not allowed\n";
inline constexpr std::string_view kEscapedNotification =
    "secret &lt;plan&gt;.docx &amp; &quot;more&quot; is not allowed";

struct JudgedRequest {
  size_t worker;
  std::string clientKey;
  std::string upstreamAddress;
  uint16_t upstreamPort;
  std::string request;
};

class MarkerJudge final : public RequestJudge {
 public:
  JudgeResult Judge(size_t worker, const std::string& clientKey, const std::string& upstreamAddress,
                    uint16_t upstreamPort, std::string_view rawRequest) override;

  void Account(const AnsweredRequest& answered) override;

  std::vector<JudgedRequest> Judged() const;
  // Every request's end, in the order they were handed over.
  std::vector<AnsweredRequest> Accounted() const;
  // The same once `count` requests were accounted, or after a bounded wait:
  // a request is accounted after its answer went out.
  std::vector<AnsweredRequest> AccountedAtLeast(size_t count) const;
  // "CLIENT -> ADDRESS:PORT" of each tunnel noted as not inspected, once
  // `count` requests were accounted (or after a bounded wait).
  std::vector<std::string> UninspectedTunnels(size_t count = 0) const;
  // Whether two judgements for the same worker ever ran at once.
  bool Overlapped() const { return overlapped_; }

 private:
  static constexpr size_t kMaxWorkers = 16;
  mutable std::mutex mutex_;
  std::vector<JudgedRequest> judged_;
  std::vector<AnsweredRequest> accounted_;
  std::atomic<bool> busy_[kMaxWorkers] = {};
  std::atomic<bool> overlapped_ = false;
};

// How the test upstream frames its responses. kOneRequestPerConnection
// and kStallsAfterOneRequest frame them by length and announce keep-alive;
// after the first response on a connection the one closes it unanswered
// when a second request comes on it, the other reads nothing more.
enum class ReplyFraming { kContentLength, kChunked, kUntilClose, kOneRequestPerConnection, kStallsAfterOneRequest };

// An HTTP server on 127.0.0.1 that records every request it receives and
// answers each with kUpstreamBody; an HTTPS one with `tls`, a server
// context that must outlive it.
class TestUpstream {
 public:
  static constexpr std::string_view kUpstreamBody = "upstream answered\n";

  explicit TestUpstream(ReplyFraming framing = ReplyFraming::kContentLength, SSL_CTX* tls = nullptr);
  ~TestUpstream();

  uint16_t Port() const { return port_; }
  std::vector<std::string> Requests() const;
  size_t Connections() const { return connections_; }
  // TLS handshakes that resumed an earlier session.
  size_t ResumedHandshakes() const { return resumed_; }

 private:
  asio::awaitable<void> Accept();
  asio::awaitable<void> Serve(tcp::socket socket);
  template <typename Stream>
  asio::awaitable<void> ServeRequests(Stream& stream);
  std::string Reply(bool headRequest) const;

  const ReplyFraming framing_;
  SSL_CTX* const tls_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<size_t> connections_ = 0;
  std::atomic<size_t> resumed_ = 0;
};

struct CurlRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs one curl through the proxy on `proxyPort`; each of `transfers` is
// one transfer's arguments (curl's --next between them), so that curl
// reuses its connection to the proxy across them.
CurlRun RunCurl(uint16_t proxyPort, const std::vector<std::string>& transfers);
// The values of every "code=NNN" that a `-w 'code=%{http_code}'` printed.
std::vector<int> StatusCodes(const std::string& output);
// The values of every "connects=N" that a `-w 'connects=%{num_connects}'`
// printed: 0 for a transfer that reused the connection.
std::vector<int> NewConnections(const std::string& output);

// A client on a plain socket, for bytes curl would never send.
class RawClient {
 public:
  explicit RawClient(uint16_t proxyPort);
  ~RawClient();
  bool Send(std::string_view bytes);
  void EndSending();
  // Everything read until the proxy closes (at most a few seconds).
  std::string ReadUntilClose();
  // What was read until `marker` came (or the proxy closed, or a few
  // seconds passed).
  std::string ReadUntil(std::string_view marker);

 private:
  int descriptor_ = -1;
  bool connected_ = false;
};

// Sends `bytes`, ends the sending side and returns the proxy's answer.
std::string RawExchange(uint16_t proxyPort, std::string_view bytes);

// One way for curl to upload a file, shared by the proxy's plain and
// intercepted tests: the curl arguments for `file` sent to `url`.
struct UploadCase {
  const char* name;
  size_t size;  // of the uploaded file
  std::function<std::string(const std::string& file, const std::string& url)> arguments;
};
void PrintTo(const UploadCase& c, std::ostream* out);
// A multipart form, a PUT, a chunked POST and a PUT large enough for curl
// to announce it with Expect: 100-continue.
extern const UploadCase kUploads[4];

// File content of `size` bytes, with the forbidden marker at its very end
// when `forbidden`, so that only a judge that saw the whole body finds it.
std::string FileContent(size_t size, bool forbidden);

// A directory of files for curl to upload, removed at the end.
class UploadFiles {
 public:
  UploadFiles();
  ~UploadFiles();
  // Writes `content` to a file named `name` and returns its path.
  std::string Write(const std::string& name, std::string_view content) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace vorn_proxy::testing_support
