#include "engine/core/coalescing_worker.h"

namespace q72 {

CoalescingWorker::CoalescingWorker(std::function<void()> job, std::chrono::steady_clock::duration min_gap)
    : job_(std::move(job)), min_gap_(min_gap) {}

CoalescingWorker::~CoalescingWorker() { stop(); }

void CoalescingWorker::request() noexcept {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  pending_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      // No thread to be had: drop this run; the next request tries again and
      // the synchronous saves (settings changes, clean-up) are unaffected.
      pending_ = false;
      idle_.notify_all();
      return;
    }
  }
  wake_.notify_one();
}

void CoalescingWorker::wait_idle() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [this] { return !pending_ && !running_; });
}

void CoalescingWorker::flush() {
  std::unique_lock lk(mu_);
  if (pending_) {
    flushing_ = true;
    wake_.notify_all();
  }
  idle_.wait(lk, [this] { return !pending_ && !running_; });
}

void CoalescingWorker::stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
  std::lock_guard join(join_mu_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CoalescingWorker::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    wake_.wait(lk, [this] { return pending_ || stopped_; });
    if (!pending_) break;
    if (has_run_ && min_gap_ > std::chrono::steady_clock::duration::zero()) {
      wake_.wait_until(lk, last_start_ + min_gap_, [this] { return stopped_ || flushing_; });
    }
    pending_ = false;
    flushing_ = false;
    running_ = true;
    has_run_ = true;
    last_start_ = std::chrono::steady_clock::now();
    lk.unlock();
    try {
      job_();
    } catch (...) {
      // A failed run is dropped; the next request runs the job again.
    }
    lk.lock();
    running_ = false;
    idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace q72
