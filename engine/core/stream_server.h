#pragma once
// Accepting TCP connections on the engine loop, each served by a task of its
// own, with a cap on how many are open at once.
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/core/in_flight_limit.h"

namespace q72 {

using StreamHandler = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

// A listening socket on ip:port with address reuse (SO_REUSEADDR). Throws
// asio::system_error when it cannot be opened.
std::shared_ptr<asio::ip::tcp::acceptor> open_stream_listener(const asio::any_io_executor& ex,
                                                              const std::string& ip, unsigned short port);

// Accepts until the listener is closed. While `open` has room each
// connection runs `handler` as its own detached task, holding a slot until the
// task ends; beyond it the connection is closed at once, unread. A failing
// accept (out of descriptors, say) is retried after a short pause instead of
// spinning.
asio::awaitable<void> accept_connections(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                         std::shared_ptr<InFlightLimit> open, StreamHandler handler);

}  // namespace q72
