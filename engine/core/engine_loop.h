#pragma once
// The engine loop: one asio::io_context and the thread that runs it. Every
// listener, upstream query and the DoH pool live on it. The loop knows
// nothing of what it serves: a start hands it the task that opens the
// servers and the step that closes them again once the thread is gone.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace q72 {

class EngineLoop {
 public:
  static constexpr std::chrono::milliseconds STOP_WAIT{3000};

  // Opens what a loop thread serves; runs as that thread's first task.
  using OpenTask = std::function<asio::awaitable<void>()>;
  // Closes what an ended loop thread's tasks left open; runs with no loop
  // thread running, under the loop's lock.
  using CloseStep = std::function<void()>;

  EngineLoop() = default;
  // Joins the loop thread (finish) when nobody did before.
  ~EngineLoop();
  EngineLoop(const EngineLoop&) = delete;
  EngineLoop& operator=(const EngineLoop&) = delete;

  asio::io_context& context() { return io_; }

  // Starts the loop thread with `open` as its first task; false, and nothing
  // done, while a loop thread runs. A loop thread that has ended is joined,
  // and the close step of its start run, before a new one takes its place.
  bool start(OpenTask open, CloseStep close);
  // True once the open task of the running loop has finished, false when
  // `limit` passes first or no loop runs.
  bool wait_opened(std::chrono::milliseconds limit);
  // Waits up to `limit` for the open task (or the loop's end); true when it
  // has finished and the loop still runs.
  bool wait_opened_or_ended(std::chrono::milliseconds limit);
  bool running() const;
  // Stops the loop, waits up to `limit` for its thread and joins it, then
  // runs the close step. False (and nothing closed) when the thread did not
  // end in time. From a task of the loop itself the thread cannot be waited
  // for: the loop is only told to stop, and the answer is false.
  bool stop(std::chrono::milliseconds limit = STOP_WAIT);
  // For destruction: stop, and when the thread does not end in time, join
  // it for as long as a stuck handler needs.
  void finish();

 private:
  void run();

  asio::io_context io_;
  // The loop thread and its progress, under mu_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool thread_done_ = false;
  bool opened_ = false;
  OpenTask open_;
  CloseStep close_;
};

}  // namespace q72
