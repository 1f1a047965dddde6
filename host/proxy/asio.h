#pragma once
// Standalone Asio as the proxy uses it: error codes instead of exceptions
// on every awaited operation.

#include <asio.hpp>

namespace vorn_proxy {

using asio::ip::tcp;

// Completion token for `co_await op(..., Await(error))`: the outcome lands
// in `error` instead of being thrown.
inline auto Await(asio::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

}  // namespace vorn_proxy
