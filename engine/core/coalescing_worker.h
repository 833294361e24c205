#pragma once
// Runs one job on a thread of its own whenever asked. Asking never waits for
// the job: requests that arrive while it runs fold into a single further run,
// so under load the job runs at most once behind the newest request. With a
// minimum gap, a run starts no sooner than that long after the previous one
// started; the requests of the gap fold into the one run at its end, which
// sees the newest state.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace q72 {

class CoalescingWorker {
 public:
  explicit CoalescingWorker(std::function<void()> job,
                            std::chrono::steady_clock::duration min_gap = std::chrono::steady_clock::duration::zero());
  ~CoalescingWorker();
  CoalescingWorker(const CoalescingWorker&) = delete;
  CoalescingWorker& operator=(const CoalescingWorker&) = delete;

  // Marks the job as wanted; the thread starts on the first request. Never
  // throws and never blocks on the job.
  void request() noexcept;
  // Returns once no run is wanted or under way (a wanted run may first wait
  // out the gap).
  void wait_idle();
  // Starts a wanted run now, without waiting out the gap, and returns once
  // the worker is idle.
  void flush();
  // Lets a wanted run finish (at once, without waiting out the gap), then
  // ends the thread; later requests are dropped. Safe to call more than once.
  void stop();

 private:
  void run();

  std::function<void()> job_;
  const std::chrono::steady_clock::duration min_gap_;
  std::mutex mu_;
  std::mutex join_mu_;  // two stops never join at once
  std::condition_variable wake_, idle_;
  bool pending_ = false;
  bool running_ = false;
  bool stopped_ = false;
  bool flushing_ = false;
  bool has_run_ = false;
  std::chrono::steady_clock::time_point last_start_;
  std::thread thread_;
};

}  // namespace q72
