#include "engine/core/stream_server.h"

#include <chrono>
#include <cstddef>
#include <exception>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace q72 {

namespace {

constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{100};
// Connections taken from the kernel's queue before the loop's other work
// (the tasks of the connections already taken) gets its turn.
constexpr std::size_t ACCEPT_BATCH = 64;

constexpr auto AS_TUPLE = asio::experimental::as_tuple(asio::use_awaitable);

void serve(asio::ip::tcp::socket conn, ConnectionSlots& slots, const StreamHandler& handler,
           const asio::any_io_executor& ex) {
  ConnectionSlots::Lease lease = slots.admit(std::move(conn));
  // The completion handler keeps the signal alive for as long as the task
  // can see it.
  std::shared_ptr<asio::cancellation_signal> cancel = lease.cancellation();
  std::optional<asio::awaitable<void>> rest;
  try {
    rest = handler(lease);
  } catch (...) {
    return;  // ends only this connection; the lease closes it
  }
  if (!rest) return;
  asio::co_spawn(ex, std::move(*rest),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](const std::exception_ptr&) {}));
}

}  // namespace

bool would_block(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

std::size_t write_now(asio::ip::tcp::socket& conn, asio::const_buffer buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    asio::error_code ec;
    const std::size_t n = conn.write_some(buf + done, ec);
    if (would_block(ec)) break;
    if (ec) throw asio::system_error(ec);
    done += n;
  }
  return done;
}

void close_connection(asio::ip::tcp::socket& conn) {
  asio::error_code ignored;
  conn.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  conn.close(ignored);
}

std::shared_ptr<asio::ip::tcp::acceptor> open_stream_listener(const asio::any_io_executor& ex,
                                                              const std::string& ip, unsigned short port) {
  const asio::ip::tcp::endpoint at(asio::ip::make_address(ip), port);
  auto listener = std::make_shared<asio::ip::tcp::acceptor>(ex);
  listener->open(at.protocol());
  listener->set_option(asio::socket_base::reuse_address(true));
  listener->bind(at);
  listener->listen();
  listener->non_blocking(true);
  return listener;
}

asio::awaitable<void> accept_connections(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                         std::shared_ptr<ConnectionSlots> slots, StreamHandler handler) {
  auto ex = co_await asio::this_coro::executor;
  bool more = false;  // the last turn stopped before the queue was empty
  while (listener->is_open()) {
    if (more) {
      // The queue may still hold connections: come back for them after the
      // other work, without a round through the reactor.
      co_await asio::post(ex, asio::use_awaitable);
    } else {
      auto [ec] = co_await listener->async_wait(asio::ip::tcp::acceptor::wait_read, AS_TUPLE);
      if (ec == asio::error::operation_aborted || !listener->is_open()) co_return;
    }
    bool drained = false;
    bool failed = false;
    for (std::size_t n = 0; n < ACCEPT_BATCH && !drained && !failed && listener->is_open(); ++n) {
      asio::error_code ec;
      asio::ip::tcp::socket conn = listener->accept(ec);
      if (would_block(ec)) {
        drained = true;
      } else if (ec == asio::error::connection_aborted) {
        // gone before we took it
      } else if (ec) {
        failed = true;
      } else {
        serve(std::move(conn), *slots, handler, ex);
      }
    }
    more = !drained;
    if (failed) {
      asio::steady_timer pause(ex, ACCEPT_RETRY_PAUSE);
      co_await pause.async_wait(AS_TUPLE);
    }
  }
}

}  // namespace q72
