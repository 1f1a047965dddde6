#pragma once
// A TLS session as a ByteStream: towards the client of an intercepted
// tunnel (over the TCP connection, the ClientHello read while probing
// replayed first) or towards its origin.

#include <array>
#include <asio/ssl.hpp>

#include "host/proxy/byte_stream.h"
#include "host/tls/replaying_stream.h"

namespace vorn_proxy {

inline tcp::socket& TcpSocketOf(tcp::socket& socket) { return socket; }
inline tcp::socket& TcpSocketOf(vorn_tls::ReplayingStream<tcp::socket>& stream) { return stream.next_layer(); }

// One TLS record's plaintext at most: what one read of a session gives.
inline constexpr size_t kTlsRecordBytes = 16 * 1024;

template <typename Next>
class TlsStream final : public ByteStream {
 public:
  // Takes `ssl` (made from the session's context) over.
  TlsStream(Next next, SSL* ssl) : stream_(std::move(next), ssl) {}

  asio::awaitable<void> Handshake(asio::ssl::stream_base::handshake_type side, asio::error_code& error) {
    co_await stream_.async_handshake(side, Await(error));
  }
  SSL* Native() { return stream_.native_handle(); }

  // OpenSSL may decrypt into the buffer of a read before it completes, so
  // the session reads into its own and copies.
  asio::awaitable<size_t> ReadSome(asio::mutable_buffer into, asio::error_code& error) override {
    const size_t received = co_await stream_.async_read_some(asio::buffer(plain_, into.size()), Await(error));
    co_return error ? 0 : asio::buffer_copy(into, asio::buffer(plain_, received));
  }
  asio::awaitable<size_t> ReadSomeInto(asio::mutable_buffer own, asio::error_code& error) override {
    const size_t received = co_await stream_.async_read_some(own, Await(error));
    co_return error ? 0 : received;
  }
  asio::awaitable<void> Write(std::span<const asio::const_buffer> parts, asio::error_code& error) override {
    co_await asio::async_write(stream_, parts, Await(error));
  }
  // close_notify, then the TCP connection's own end; waits (bounded by the
  // connection's watchdog) for the peer's close_notify or its end.
  asio::awaitable<void> EndSending(asio::error_code& error) override {
    co_await stream_.async_shutdown(Await(error));
    Socket().shutdown(tcp::socket::shutdown_send, error);
  }
  tcp::socket& Socket() override { return TcpSocketOf(stream_.next_layer()); }

 private:
  asio::ssl::stream<Next> stream_;
  std::array<char, kTlsRecordBytes> plain_;
};

using ClientTlsStream = TlsStream<vorn_tls::ReplayingStream<tcp::socket>>;
using UpstreamTlsStream = TlsStream<tcp::socket>;

}  // namespace vorn_proxy
