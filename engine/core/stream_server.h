#pragma once
// Accepting TCP connections on the engine loop, each served by a task of its
// own, with a cap on how many are open at once (ConnectionSlots).
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/core/connection_slots.h"

namespace q72 {

using StreamHandler = std::function<asio::awaitable<void>(ConnectionSlots::Lease)>;

// A listening socket on ip:port with address reuse (SO_REUSEADDR). Throws
// asio::system_error when it cannot be opened.
std::shared_ptr<asio::ip::tcp::acceptor> open_stream_listener(const asio::any_io_executor& ex,
                                                              const std::string& ip, unsigned short port);

// Accepts until the listener is closed. Each connection runs `handler` as
// its own task, holding its place in `slots` until the task ends; one that
// gives way to a newer connection has its task cancelled. A failing accept
// (out of descriptors, say) is retried after a short pause instead of
// spinning.
asio::awaitable<void> accept_connections(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                         std::shared_ptr<ConnectionSlots> slots, StreamHandler handler);

}  // namespace q72
