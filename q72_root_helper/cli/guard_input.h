#pragma once
// What tells the DNS guard about its engine and its end: the engine's input
// pipe (its heartbeat, any other line, its end) and the termination signals.
// They are watched on a thread of their own, so an end is acted on at once
// whatever a health check is waiting for meanwhile: an engine that died
// must not leave the system's DNS redirected for as long as a probe takes.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace q72::root_helper {

// SIGTERM, SIGINT and SIGHUP taken out of normal delivery and read from a
// descriptor, so they end the guard through the same clean-up as the end of
// its input. They stay blocked until the process ends: a second signal
// during the clean-up must not cut it short. Children get the default mask
// back when they start. Built before any thread, so every thread has them
// blocked.
class TerminationSignals {
 public:
  TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  int fd() const { return fd_.get(); }

 private:
  sigset_t set_{};
  UniqueFd fd_;
};

class GuardInput {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wake {
    Due,    // the deadline came
    Line,   // a line other than the heartbeat came
    Ended,  // the input ended or failed, or a termination signal came
  };

  // Watches `input_fd` and `signals` from now on. `on_end` runs once, on the
  // watching thread, right after the end is known; it must not throw.
  GuardInput(int input_fd, const TerminationSignals& signals, std::function<void()> on_end);
  // Stops watching (an `on_end` under way is waited for).
  ~GuardInput();
  GuardInput(const GuardInput&) = delete;
  GuardInput& operator=(const GuardInput&) = delete;

  // Waits until `deadline`, the end, or (with `wake_on_line`) a line.
  Wake wait_until(Clock::time_point deadline, bool wake_on_line);
  bool ended() const;
  // Whether a heartbeat came within `within` of now.
  bool beat_within(Clock::duration within) const;

 private:
  void watch();
  // Splits what one read gave into lines and notes what they say.
  void take_in(const char* data, size_t size);
  void end();

  const int input_fd_;
  const int signal_fd_;
  const std::function<void()> on_end_;
  UniqueFd stop_fd_;  // an eventfd: the destructor's word to the watching thread

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  bool line_pending_ = false;
  std::optional<Clock::time_point> last_beat_;
  std::string partial_;  // the watching thread's own: a line not yet ended

  std::thread thread_;  // last: it starts once everything above is set
};

}  // namespace q72::root_helper
