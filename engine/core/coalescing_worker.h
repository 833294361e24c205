#pragma once
// Runs one job on a thread of its own whenever asked. Asking never waits for
// the job: requests that arrive while it runs fold into a single further run,
// so under load the job runs at most once behind the newest request.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace q72 {

class CoalescingWorker {
 public:
  explicit CoalescingWorker(std::function<void()> job);
  ~CoalescingWorker();
  CoalescingWorker(const CoalescingWorker&) = delete;
  CoalescingWorker& operator=(const CoalescingWorker&) = delete;

  // Marks the job as wanted; the thread starts on the first request. Never
  // throws and never blocks on the job.
  void request() noexcept;
  // Returns once no run is wanted or under way.
  void wait_idle();
  // Lets a wanted run finish, then ends the thread; later requests are
  // dropped. Safe to call more than once.
  void stop();

 private:
  void run();

  std::function<void()> job_;
  std::mutex mu_;
  std::mutex join_mu_;  // two stops never join at once
  std::condition_variable wake_, idle_;
  bool pending_ = false;
  bool running_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace q72
