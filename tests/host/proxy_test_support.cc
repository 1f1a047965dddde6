#include "proxy_test_support.h"

#include <arpa/inet.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

namespace vorn_proxy::testing_support {

JudgeResult MarkerJudge::Judge(size_t worker, const std::string& clientKey, const std::string& upstreamAddress,
                               uint16_t upstreamPort, std::string_view rawRequest) {
  if (busy_[worker % kMaxWorkers].exchange(true)) overlapped_ = true;
  {
    const std::lock_guard lock(mutex_);
    judged_.push_back({worker, clientKey, upstreamAddress, upstreamPort, std::string(rawRequest)});
  }
  const bool forbidden = rawRequest.find(kForbiddenMarker) != std::string_view::npos;
  busy_[worker % kMaxWorkers] = false;
  if (forbidden) return {kVerdictForbidden, std::string(kNotification)};
  return {kVerdictAllowed, ""};
}

void MarkerJudge::Account(const AnsweredRequest& answered) {
  const std::lock_guard lock(mutex_);
  accounted_.push_back(answered);
}

std::vector<AnsweredRequest> MarkerJudge::Accounted() const {
  const std::lock_guard lock(mutex_);
  return accounted_;
}

std::vector<AnsweredRequest> MarkerJudge::AccountedAtLeast(size_t count) const {
  for (int i = 0; i < 200 && Accounted().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Accounted();
}

std::vector<std::string> MarkerJudge::UninspectedTunnels(size_t count) const {
  std::vector<std::string> tunnels;
  for (const AnsweredRequest& answered : AccountedAtLeast(count))
    if (answered.outcome == AnswerOutcome::kTunnelRelayed)
      tunnels.push_back(answered.client + " -> " + answered.destination);
  return tunnels;
}

std::vector<JudgedRequest> MarkerJudge::Judged() const {
  const std::lock_guard lock(mutex_);
  return judged_;
}

TestUpstream::TestUpstream(ReplyFraming framing, SSL_CTX* tls) : framing_(framing), tls_(tls), acceptor_(io_) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, Accept(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TestUpstream::~TestUpstream() {
  io_.stop();
  thread_.join();
}

std::vector<std::string> TestUpstream::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

asio::awaitable<void> TestUpstream::Accept() {
  for (;;) {
    asio::error_code error;
    tcp::socket socket(io_);
    co_await acceptor_.async_accept(socket, Await(error));
    if (error) co_return;
    ++connections_;
    asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
  }
}

namespace {

std::string Chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

}  // namespace

std::string TestUpstream::Reply(bool headRequest) const {
  const std::string body = headRequest ? "" : std::string(kUpstreamBody);
  switch (framing_) {
    case ReplyFraming::kContentLength:
    case ReplyFraming::kOneRequestPerConnection:
    case ReplyFraming::kStallsAfterOneRequest:
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kUpstreamBody.size()) + "\r\n\r\n" + body;
    case ReplyFraming::kChunked: {
      const std::string chunks = headRequest ? "" : Chunk(body.substr(0, 5)) + Chunk(body.substr(5)) + "0\r\n\r\n";
      return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
    }
    case ReplyFraming::kUntilClose:
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
  }
  return "";
}

asio::awaitable<void> TestUpstream::Serve(tcp::socket socket) {
  if (tls_ == nullptr) {
    co_await ServeRequests(socket);
    co_return;
  }
  asio::ssl::stream<tcp::socket> stream(std::move(socket), SSL_new(tls_));
  asio::error_code error;
  co_await stream.async_handshake(asio::ssl::stream_base::server, Await(error));
  if (error) co_return;
  if (SSL_session_reused(stream.native_handle()) == 1) ++resumed_;
  co_await ServeRequests(stream);
}

// Frames requests with http-parser directly (not the proxy's framer), so
// that what the upstream counts as a request is an independent reading.
template <typename Stream>
asio::awaitable<void> TestUpstream::ServeRequests(Stream& socket) {
  struct Parsing {
    bool complete = false;
  } parsing;
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_message_complete = [](http_parser* parser) {
    static_cast<Parsing*>(parser->data)->complete = true;
    http_parser_pause(parser, 1);
    return 0;
  };
  http_parser parser;
  std::string pending;
  std::vector<char> buffer(64 * 1024);
  for (size_t served = 0;; ++served) {
    if (framing_ == ReplyFraming::kStallsAfterOneRequest && served > 0) {
      asio::steady_timer never(socket.get_executor(), std::chrono::hours(1));
      asio::error_code ignored;
      co_await never.async_wait(Await(ignored));
      co_return;
    }
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &parsing;
    parsing.complete = false;
    size_t parsed = http_parser_execute(&parser, &settings, pending.data(), pending.size());
    while (!parsing.complete && HTTP_PARSER_ERRNO(&parser) == HPE_OK) {
      asio::error_code error;
      const size_t received = co_await socket.async_read_some(asio::buffer(buffer), Await(error));
      if (error) co_return;
      pending.append(buffer.data(), received);
      parsed += http_parser_execute(&parser, &settings, pending.data() + parsed, pending.size() - parsed);
    }
    if (!parsing.complete || (framing_ == ReplyFraming::kOneRequestPerConnection && served > 0)) co_return;
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(pending.substr(0, parsed));
    }
    pending.erase(0, parsed);
    asio::error_code error;
    co_await asio::async_write(socket, asio::buffer(Reply(parser.method == HTTP_HEAD)), Await(error));
    if (error || framing_ == ReplyFraming::kUntilClose) co_return;
  }
}

void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

const UploadCase kUploads[4] = {
    {"MultipartForm", 3000,
     [](const std::string& file, const std::string& url) { return "-F 'file=@" + file + "' " + url; }},
    {"PutDataBinary", 3000,
     [](const std::string& file, const std::string& url) { return "-X PUT --data-binary @" + file + " " + url; }},
    {"ChunkedPost", 3000,
     [](const std::string& file, const std::string& url) {
       return "-H 'Transfer-Encoding: chunked' --data-binary @" + file + " " + url;
     }},
    {"LargePutAwaitingContinue", 3 * 1024 * 1024,
     [](const std::string& file, const std::string& url) { return "-X PUT --data-binary @" + file + " " + url; }},
};

std::string FileContent(size_t size, bool forbidden) {
  std::string content;
  while (content.size() < size) content += "line " + std::to_string(content.size()) + " of quarterly figures\n";
  content.resize(size);
  if (forbidden) content.replace(size - kForbiddenMarker.size(), kForbiddenMarker.size(), kForbiddenMarker);
  return content;
}

CurlRun RunCurl(uint16_t proxyPort, const std::vector<std::string>& transfers) {
  const std::string common = "--noproxy '' --proxy http://127.0.0.1:" + std::to_string(proxyPort) +
                             " -w 'code=%{http_code} connects=%{num_connects}\\n' ";
  std::string command = "curl -sS";
  for (size_t i = 0; i < transfers.size(); ++i) command += (i == 0 ? " " : " --next ") + common + transfers[i];
  command += " 2>&1";
  CurlRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t read = 0;
  while ((read = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, read);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

std::vector<int> NumbersAfter(const std::string& output, const std::string& label) {
  std::vector<int> numbers;
  const std::regex pattern(label + "=([0-9]+)");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator(); ++it)
    numbers.push_back(std::stoi((*it)[1]));
  return numbers;
}

}  // namespace

std::vector<int> StatusCodes(const std::string& output) { return NumbersAfter(output, "code"); }

std::vector<int> NewConnections(const std::string& output) { return NumbersAfter(output, "connects"); }

RawClient::RawClient(uint16_t proxyPort) : descriptor_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(proxyPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval patience{5, 0};
  setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  connected_ = connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

RawClient::~RawClient() { close(descriptor_); }

bool RawClient::Send(std::string_view bytes) {
  return connected_ &&
         send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void RawClient::EndSending() { shutdown(descriptor_, SHUT_WR); }

std::string RawClient::ReadUntilClose() {
  std::string answer;
  char chunk[4096];
  ssize_t read = 0;
  while (connected_ && (read = recv(descriptor_, chunk, sizeof chunk, 0)) > 0)
    answer.append(chunk, static_cast<size_t>(read));
  return answer;
}

std::string RawClient::ReadUntil(std::string_view marker) {
  std::string answer;
  char chunk[4096];
  ssize_t read = 0;
  while (connected_ && answer.find(marker) == std::string::npos &&
         (read = recv(descriptor_, chunk, sizeof chunk, 0)) > 0)
    answer.append(chunk, static_cast<size_t>(read));
  return answer;
}

std::string RawExchange(uint16_t proxyPort, std::string_view bytes) {
  RawClient client(proxyPort);
  if (!client.Send(bytes)) return "";
  client.EndSending();
  return client.ReadUntilClose();
}

UploadFiles::UploadFiles()
    : directory_(std::filesystem::temp_directory_path() / ("vorn_proxy_test_" + std::to_string(getpid()) + "_" +
                                                           std::to_string(reinterpret_cast<uintptr_t>(this)))) {
  std::filesystem::create_directories(directory_);
}

UploadFiles::~UploadFiles() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string UploadFiles::Write(const std::string& name, std::string_view content) const {
  const std::filesystem::path path = directory_ / name;
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return path.string();
}

}  // namespace vorn_proxy::testing_support
