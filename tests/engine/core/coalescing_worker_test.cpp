/*
 * Checks how a worker folds repeated requests into few runs of one callback. A request after a
 * quiet time runs at once; later ones wait out the gap unless flush or stop brings the run
 * forward. The callbacks count their runs in atomics declared before the worker, so these outlive
 * it.
 */
#include "engine/core/coalescing_worker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A gap far longer than the test: only flush and stop may cut it short.
constexpr auto LONG_GAP = std::chrono::hours(1);

TEST(CoalescingWorker, RequestsWithinTheGapFoldIntoOneRunThatSeesTheNewestState) {
  std::atomic<int> state{0}, runs{0}, seen{-1};
  q72::CoalescingWorker worker(
      [&] {
        runs.fetch_add(1);
        seen = state.load();
      },
      LONG_GAP);
  state = 1;
  worker.request();
  // The first run has to end before the loop below starts, or its requests could be folded into
  // that run instead of waiting in the gap.
  worker.wait_idle();
  ASSERT_EQ(runs.load(), 1) << "the first request runs at once";
  EXPECT_EQ(seen.load(), 1);

  for (int i = 2; i <= 500; ++i) {
    state = i;
    worker.request();
  }
  std::this_thread::sleep_for(50ms);  // room for a run that ignored the gap
  EXPECT_EQ(runs.load(), 1) << "a run started within the gap";

  worker.flush();
  EXPECT_EQ(runs.load(), 2);
  // The 499 requests from 2 to 500 cost one run, which reads the state when it starts and so sees
  // 500.
  EXPECT_EQ(seen.load(), 500);
  worker.flush();
  EXPECT_EQ(runs.load(), 2) << "nothing wanted, nothing run";
}

TEST(CoalescingWorker, StopRunsAWantedRunAtOnceAndDropsLaterRequests) {
  std::atomic<int> runs{0};
  q72::CoalescingWorker worker([&] { runs.fetch_add(1); }, LONG_GAP);
  worker.request();
  worker.wait_idle();
  worker.request();
  const auto t0 = std::chrono::steady_clock::now();
  worker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(30)) << "stop waited out the gap";
  EXPECT_EQ(runs.load(), 2);
  // A request after stop is dropped, and a second stop is harmless: the count stays at 2.
  worker.request();
  worker.stop();
  EXPECT_EQ(runs.load(), 2);
}

TEST(CoalescingWorker, WithoutAGapEveryRequestAfterARunRunsAgain) {
  std::atomic<int> runs{0};
  q72::CoalescingWorker worker([&] { runs.fetch_add(1); });
  for (int i = 0; i < 3; ++i) {
    worker.request();
    worker.wait_idle();
  }
  EXPECT_EQ(runs.load(), 3);
}

}  // namespace
