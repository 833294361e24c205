#pragma once
// Accepting TCP connections on the engine loop, with a cap on how many are
// open at once (ConnectionSlots). A connection is first served on the spot,
// in the turn of the loop that accepted it; only what has to wait becomes a
// task of its own.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/core/connection_slots.h"

namespace q72 {

// Serves a connection that has just been accepted: does at once what needs
// no wait (a request or query that came whole with the connection, usually)
// and returns the task that carries on with the rest, or none when nothing
// is left. A returned task owns the lease from then on; without one, the
// place goes back when the caller drops the lease.
using StreamHandler = std::function<std::optional<asio::awaitable<void>>(ConnectionSlots::Lease&)>;

// Whether an operation on a non-blocking socket found nothing to do yet.
bool would_block(const asio::error_code& ec);
// What the connection takes right now, without waiting: the bytes of `buf`
// handed over. An error other than having to wait is thrown.
std::size_t write_now(asio::ip::tcp::socket& conn, asio::const_buffer buf);
// Shuts a served connection down both ways and closes it; it may be gone
// already.
void close_connection(asio::ip::tcp::socket& conn);

// A listening socket on ip:port with address reuse (SO_REUSEADDR). Throws
// asio::system_error when it cannot be opened.
std::shared_ptr<asio::ip::tcp::acceptor> open_stream_listener(const asio::any_io_executor& ex,
                                                              const std::string& ip, unsigned short port);

// Accepts until the listener is closed, taking every connection the
// kernel's queue holds (up to a bound per turn, so the loop's other work
// keeps its share). Each connection holds its place in `slots` until it is
// served; a task that gives way to a newer connection is cancelled. A
// failing accept (out of descriptors, say) is retried after a short pause
// instead of spinning.
asio::awaitable<void> accept_connections(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                         std::shared_ptr<ConnectionSlots> slots, StreamHandler handler);

}  // namespace q72
