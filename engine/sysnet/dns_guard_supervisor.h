#pragma once
// The DNS guard supervisor: owns the guard child, serialises its starts and
// stops, notices a guard that ended by itself and runs the start-up thread
// that starts the guard when the engine comes up with protection on.
//
// The guard is the helper's dns-guard child, run as root (through pkexec
// when the engine is not root). Its first output line says whether it is
// ready; its standard input is its lifetime.
//
// The redirect never outlives its guard: a guard that ends without its own
// clean-up (killed, crashed) leaves the system's DNS pointing at whoever
// holds 127.0.0.1:5354 next, so whenever the supervisor finds its guard
// ended by itself, or has to kill it, it has the helper's dns-off remove the
// redirect, through the same route to root as the guard's start.
//
// While the guard runs, the engine loop beats on its input (beat), which
// tells the guard that the loop turns; the guard's later lines (a redirect
// it put back, the reason it gave up) are read and recorded by the check.
//
// Threads: starts and stops come from action workers, the start-up thread
// and the exit clean-up; the check comes from the window's tick, the status
// endpoint and the live-connection poll; the beats from the engine loop. On
// Windows there is no guard: a start succeeds at once, and stop and check
// never find a child.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/process.h"
#include "engine/core/action_result.h"
#include "engine/core/change_listeners.h"
#include "engine/core/constants.h"
#include "engine/core/engine_events.h"
#include "engine/core/platform.h"
#include "engine/core/protection_switch.h"
#include "engine/sysnet/command_runner.h"
#include "engine/sysnet/dns_guard.h"

namespace q72 {

class DnsGuardSupervisor {
 public:
  // The owners the supervisor works on, all built before it. A start asks
  // the events whether the engine's own listeners are open, and records its
  // attempt, while it holds the start/stop lock; neither calls back into the
  // supervisor. The check reads and clears the protection switch under the
  // handle's lock: both are single atomics. The listeners are always told
  // with no lock held.
  struct Owners {
    ProtectionSwitch& protection;
    // Whether the engine is root; its in-memory log gets the supervisor's
    // records (they never go to the command log file).
    CommandRunner& commands;
    ChangeListeners& listeners;
    EngineEvents& events;
  };

  // `helper_cmd` is the helper prefix the dns-guard action is appended to.
  // A DNS guard sends the system's DNS to 127.0.0.1:5354, so with
  // `needs_own_listeners` it is started only while this engine's own
  // listeners hold that address: otherwise whatever holds it (another copy
  // of the program, another user's program) would get the system's queries,
  // and the guard's end would take away a redirect that copy depends on.
  DnsGuardSupervisor(Platform platform, std::vector<std::string> helper_cmd, DnsGuardTimings timings,
                     bool needs_own_listeners, Owners owners, WallClock now);
  // Waits for the start-up threads, then stops the guard: a guard left
  // running would otherwise be killed by its handle before it has removed
  // its redirect.
  ~DnsGuardSupervisor();
  DnsGuardSupervisor(const DnsGuardSupervisor&) = delete;
  DnsGuardSupervisor& operator=(const DnsGuardSupervisor&) = delete;

  // Starts the guard unless one runs and waits (bounded) for its first line.
  // Serialised with other starts and stops; records the attempt in the
  // command log and notifies.
  ActionResult start();
  // Closes the guard's input and waits for its own clean-up (bounded); kills
  // it only when it does not end, and a refused kill (a root guard) is left
  // to end on its closed input. A guard that had ended by itself, or was
  // killed, has its redirect removed before the stop returns; so has one
  // whose loss a check found. Never throws.
  void stop();
  // Cheap and non-blocking, for every tick of the window: records (and
  // tells the listeners of) each redirect the guard has put back since; when
  // protection is on and the guard has ended by itself, protection goes off
  // at once, and on a thread of its own its redirect is then removed, the
  // outcome recorded with the reason the guard gave, if any, and the
  // listeners told.
  void check();
  // The engine loop's heartbeat for the guard: each start of the loop takes
  // a new run, and beat() writes one heartbeat line to a running guard's
  // input without ever waiting. It answers false once a later run has begun,
  // so the beating of a loop that was stopped and started again ends
  // instead of beating twice.
  std::uint64_t begin_heartbeats();
  bool beat(std::uint64_t run);
  // Body of the start-up thread: after a short delay starts the guard;
  // switches protection off when that fails, and stops the guard when
  // protection was switched off meanwhile. Never throws.
  void run_startup();
  // Runs run_startup on a thread of its own. The program never waits for
  // it; join_startup_threads (and the destructor) do.
  void launch_startup_thread();
  void join_startup_threads();

 private:
  // The start itself, with lock_ held; `attempted` tells whether a child was
  // launched (or tried) and recorded, which the caller announces.
  ActionResult start_locked(bool& attempted);
  // The helper command for `action`, through pkexec when the engine is not root.
  std::vector<std::string> helper_argv(std::string_view action) const;
  // The helper's dns-off, with lock_ held; true when it says no redirect is left.
  bool remove_redirect();
  // For a guard that ended without its clean-up (exit `status`): removes the
  // redirect unless a guard started since has put its own in place (started_
  // is no longer `started_before`), records the outcome and notifies.
  // `reason`: what the guard said before it ended, if anything.
  void remove_lost_guards_redirect(std::optional<int> status, std::uint64_t started_before,
                                   const std::string& reason);
  void record_lost_guard(std::optional<int> status, bool removed, const std::string& reason = {});
  // Takes in what the guard has written since the last look, with guard_mu_
  // held; returns how many redirects it put back, and keeps the reason of a
  // failure in guard_failure_.
  int read_guard_output_locked();
  void record_restored(int count);
  void join_removal_threads();

  const Platform platform_;
  const std::vector<std::string> helper_cmd_;
  const DnsGuardTimings timings_;
  const bool needs_own_listeners_;
  ProtectionSwitch& protection_;
  CommandRunner& commands_;
  ChangeListeners& listeners_;
  EngineEvents& events_;
  const WallClock now_;  // wall-clock seconds, for the records

  std::mutex lock_;  // serialises guard start and stop
  // Every look at the handle (running() reaps) and every change of it is one
  // short step under guard_mu_, so the unlocked check and a start or stop
  // under way never see it half-changed.
  std::mutex guard_mu_;
  std::optional<ChildProcess> guard_;  // the guard child once it said it is ready
  std::string guard_partial_line_;     // of the guard's output, under guard_mu_
  std::string guard_failure_;          // the reason it gave for giving up, under guard_mu_
  std::atomic<std::uint64_t> heartbeat_run_{0};
  // Guards that said they are ready, so far; written with lock_ held.
  std::atomic<std::uint64_t> started_{0};
  std::mutex startup_threads_mu_;
  std::vector<std::thread> startup_threads_;
  std::mutex removal_threads_mu_;
  std::vector<std::thread> removal_threads_;  // a lost guard's redirect removal each
};

}  // namespace q72
