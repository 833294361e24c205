#include "engine/core/stream_server.h"

#include <chrono>
#include <exception>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace q72 {

namespace {
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{100};
}

std::shared_ptr<asio::ip::tcp::acceptor> open_stream_listener(const asio::any_io_executor& ex,
                                                              const std::string& ip, unsigned short port) {
  const asio::ip::tcp::endpoint at(asio::ip::make_address(ip), port);
  auto listener = std::make_shared<asio::ip::tcp::acceptor>(ex);
  listener->open(at.protocol());
  listener->set_option(asio::socket_base::reuse_address(true));
  listener->bind(at);
  listener->listen();
  return listener;
}

asio::awaitable<void> accept_connections(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                         std::shared_ptr<ConnectionSlots> slots, StreamHandler handler) {
  auto ex = co_await asio::this_coro::executor;
  while (listener->is_open()) {
    auto [ec, conn] = co_await listener->async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !listener->is_open()) co_return;
    if (ec) {
      asio::steady_timer pause(ex, ACCEPT_RETRY_PAUSE);
      co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      continue;
    }
    ConnectionSlots::Lease lease = slots->admit(std::move(conn));
    // The handler keeps the signal alive for as long as the task can see it.
    std::shared_ptr<asio::cancellation_signal> cancel = lease.cancellation();
    asio::co_spawn(
        ex,
        [handler, lease = std::move(lease)]() mutable -> asio::awaitable<void> {
          co_await handler(std::move(lease));
        },
        asio::bind_cancellation_slot(cancel->slot(), [cancel](const std::exception_ptr&) {}));
  }
}

}  // namespace q72
