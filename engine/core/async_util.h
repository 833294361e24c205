#pragma once
// Small building blocks for the engine loop's coroutines.
#include <chrono>
#include <exception>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace q72 {

// Bounds one wait by a time limit: runs `op` and a timer side by side. When
// the timer wins, `op` is cancelled (its pending socket operation ends with
// operation_aborted, so nothing keeps running behind our back) and the call
// throws asio::system_error(asio::error::timed_out). When `op` finishes first,
// with a value or with an exception, that outcome is passed on at once.
//
// Not the awaitable `||` operator on purpose: it waits for the first
// *success*, so a read that fails at once would only be noticed when the
// timer runs out.
template <typename T>
asio::awaitable<T> with_timeout(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  static_assert(std::is_void_v<T> || std::is_default_constructible_v<T>,
                "with_timeout needs a default-constructible result");
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
      timer.async_wait(asio::experimental::deferred));
  if constexpr (std::is_void_v<T>) {
    auto [order, op_error, timer_ec] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    if (order[0] == 1) throw asio::system_error(asio::error::timed_out);
    if (op_error) std::rethrow_exception(op_error);
    co_return;
  } else {
    auto [order, op_error, value, timer_ec] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    if (order[0] == 1) throw asio::system_error(asio::error::timed_out);
    if (op_error) std::rethrow_exception(op_error);
    co_return std::move(value);
  }
}

}  // namespace q72
