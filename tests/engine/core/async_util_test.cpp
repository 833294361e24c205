// Bounding one wait by a time limit.
#include <chrono>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "engine/core/async_util.h"

namespace {

using namespace std::chrono_literals;

// Reports through aborted whether the timer was cancelled. The flag belongs to the caller, so it
// can be read after the coroutine has ended.
asio::awaitable<int> wait_then_return(std::chrono::milliseconds d, int value, bool* aborted = nullptr) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  try {
    co_await t.async_wait(asio::use_awaitable);
  } catch (const asio::system_error& e) {
    if (aborted) *aborted = e.code() == asio::error::operation_aborted;
    // Passing the error on keeps the cancelled wait from looking like a normal return of value.
    throw;
  }
  co_return value;
}

asio::awaitable<int> fail_at_once() {
  throw std::runtime_error("refused");
  // Unreachable, but a co_return makes this function a coroutine. Without it the exception would
  // leave the call itself, before with_timeout had an awaitable to run.
  co_return 0;
}

asio::awaitable<void> wait_void(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Runs `aw` to its end, at most `bound` of loop time; "pending" when it is
// still running then.
template <typename T>
std::string outcome(asio::awaitable<T> aw, std::chrono::milliseconds bound = 5000ms) {
  asio::io_context io;
  std::string result = "pending";
  // The pack v is empty for an awaitable<void> and holds one value otherwise, so the result reads
  // "ok" or, for 7, "ok 7".
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, auto... v) {
    if (!e) {
      result = "ok";
      ((result += " " + std::to_string(v)), ...);
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const asio::system_error& se) {
      // The time limit gets a text of its own, so a bare cancellation, which carries another error
      // code, cannot pass for it.
      result = se.code() == asio::error::timed_out ? "timed out" : se.what();
    } catch (const std::exception& ex) {
      result = ex.what();
    }
  });
  // Returns as soon as no work is left; a quick case does not use up the bound.
  io.run_for(bound);
  return result;
}

TEST(WithTimeout, FinishesFirstOrIsCutOff) {
  EXPECT_EQ(outcome(q72::with_timeout(wait_then_return(1ms, 7), 2s)), "ok 7");
  EXPECT_EQ(outcome(q72::with_timeout(wait_void(1ms), 2s)), "ok");
  EXPECT_EQ(outcome(q72::with_timeout(wait_void(60s), 20ms)), "timed out");
}

TEST(WithTimeout, CutOffCancelsTheWaitItBounds) {
  bool aborted = false;
  // Destroying a suspended coroutine would not run its catch block, so the flag proves that the
  // wait was resumed with the cancellation.
  EXPECT_EQ(outcome(q72::with_timeout(wait_then_return(60s, 1, &aborted), 20ms)), "timed out");
  EXPECT_TRUE(aborted);
}

TEST(WithTimeout, FailureIsPassedOnWithoutWaitingForTheLimit) {
  // A limit far beyond the loop time given: waiting for it would leave the
  // call pending.
  EXPECT_EQ(outcome(q72::with_timeout(fail_at_once(), 3600s), 2000ms), "refused");
}

}  // namespace
