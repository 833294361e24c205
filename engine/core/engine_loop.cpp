#include "engine/core/engine_loop.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>

namespace q72 {

EngineLoop::~EngineLoop() { finish(); }

bool EngineLoop::start(OpenTask open, CloseStep close) {
  std::lock_guard lk(mu_);
  if (thread_.joinable() && !thread_done_) return false;
  if (thread_.joinable()) thread_.join();
  if (close_) close_();
  open_ = std::move(open);
  close_ = std::move(close);
  io_.restart();
  thread_done_ = false;
  opened_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void EngineLoop::run() {
  auto work = asio::make_work_guard(io_);
  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        if (open_) co_await open_();
        std::lock_guard lk(mu_);
        opened_ = true;
        cv_.notify_all();
      },
      asio::detached);
  // One failing handler must not take every listener with it: the loop goes
  // on until it is stopped.
  for (;;) {
    try {
      io_.run();
      break;
    } catch (...) {
    }
  }
  std::lock_guard lk(mu_);
  thread_done_ = true;
  opened_ = true;  // nobody waits for servers of a loop that ended
  cv_.notify_all();
}

bool EngineLoop::wait_opened(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  if (!thread_.joinable()) return false;
  return cv_.wait_for(lk, limit, [this] { return opened_ && !thread_done_; });
}

bool EngineLoop::wait_opened_or_ended(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  if (!thread_.joinable()) return false;
  cv_.wait_for(lk, limit, [this] { return opened_; });
  return opened_ && !thread_done_;
}

bool EngineLoop::running() const {
  std::lock_guard lk(mu_);
  return thread_.joinable() && !thread_done_;
}

bool EngineLoop::stop(std::chrono::milliseconds limit) {
  if (io_.get_executor().running_in_this_thread()) {
    io_.stop();
    return false;
  }
  std::unique_lock lk(mu_);
  if (!thread_.joinable()) return true;
  io_.stop();
  if (!cv_.wait_for(lk, limit, [this] { return thread_done_; })) return false;
  thread_.join();
  // The loop runs nowhere now, so its objects may be touched from here.
  if (close_) close_();
  close_ = nullptr;
  return true;
}

void EngineLoop::finish() {
  if (stop()) return;
  // A handler that never returns: waiting on is still better than tearing
  // down what it works on.
  std::thread t;
  {
    std::lock_guard lk(mu_);
    t.swap(thread_);
  }
  if (t.joinable()) t.join();
}

}  // namespace q72
