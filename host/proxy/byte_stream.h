#pragma once
// The byte streams a client connection reads and writes: the client's TCP
// connection or the TLS session stacked on it inside an intercepted tunnel,
// and the upstream's, plain or TLS. The connection's request handling is
// one and the same over either.

#include <memory>
#include <span>

#include "host/proxy/asio.h"

namespace vorn_proxy {

// Waits for bytes on a non-blocking `socket` without `into`, then takes
// what arrived: `into` may be a buffer that the thread's other connections
// share, written only once the bytes are there and free again once this
// returns. (An asynchronous read into it may read at once and complete
// later, after another connection's read has landed in the same buffer.)
inline asio::awaitable<size_t> ReadWhenReadable(tcp::socket& socket, asio::mutable_buffer into,
                                                asio::error_code& error) {
  for (;;) {
    co_await socket.async_wait(tcp::socket::wait_read, Await(error));
    if (error) co_return 0;
    const size_t received = socket.read_some(into, error);
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    co_return error ? 0 : received;
  }
}

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // `into` is written only in the end, when the bytes are there, so that
  // it may be shared between connections.
  virtual asio::awaitable<size_t> ReadSome(asio::mutable_buffer into, asio::error_code& error) = 0;
  // The same into a buffer of the caller's own, which may be written
  // before the bytes are all there: no copy on the way.
  virtual asio::awaitable<size_t> ReadSomeInto(asio::mutable_buffer own, asio::error_code& error) {
    co_return co_await ReadSome(own, error);
  }
  // Writes every byte of `parts`, in order.
  virtual asio::awaitable<void> Write(std::span<const asio::const_buffer> parts, asio::error_code& error) = 0;
  // Ends this direction (a TLS session says close_notify first); the
  // other may still carry the peer's bytes.
  virtual asio::awaitable<void> EndSending(asio::error_code& error) = 0;
  // The TCP connection underneath: to cancel or close it, or to stack TLS
  // on a plain one.
  virtual tcp::socket& Socket() = 0;

  asio::awaitable<void> Write(std::string_view bytes, asio::error_code& error) {
    const asio::const_buffer part = asio::buffer(bytes);
    co_await Write(std::span<const asio::const_buffer>(&part, 1), error);
  }
  void Cancel() {
    asio::error_code ignored;
    Socket().cancel(ignored);
  }
  void Close() {
    asio::error_code ignored;
    Socket().close(ignored);
  }
};

// A non-blocking TCP connection (see SendAtOnce).
class PlainStream final : public ByteStream {
 public:
  explicit PlainStream(tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<size_t> ReadSome(asio::mutable_buffer into, asio::error_code& error) override {
    co_return co_await ReadWhenReadable(socket_, into, error);
  }
  asio::awaitable<void> Write(std::span<const asio::const_buffer> parts, asio::error_code& error) override {
    co_await asio::async_write(socket_, parts, Await(error));
  }
  asio::awaitable<void> EndSending(asio::error_code& error) override {
    socket_.shutdown(tcp::socket::shutdown_send, error);
    co_return;
  }
  tcp::socket& Socket() override { return socket_; }

 private:
  tcp::socket socket_;
};

}  // namespace vorn_proxy
