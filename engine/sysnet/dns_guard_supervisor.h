#pragma once
// The DNS guard supervisor: owns the guard child, serialises its starts and
// stops, notices a guard that ended by itself and runs the start-up thread
// that starts the guard when the engine comes up with protection on.
//
// The guard is the helper's dns-guard child, run as root (through pkexec
// when the engine is not root). Its first output line says whether it is
// ready; its standard input is its lifetime.
//
// Threads: starts and stops come from action workers, the start-up thread
// and the exit clean-up; the check comes from the window's tick, the status
// endpoint and the live-connection poll. On Windows there is no guard: a
// start succeeds at once, and stop and check never find a child.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "engine/core/action_result.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"
#include "engine/sysnet/dns_guard.h"

namespace q72 {

class DnsGuardSupervisor {
 public:
  // What the supervisor asks of the rest of the engine, on any thread. A
  // start calls own_listeners_open, engine_is_root, now and add_command_log
  // while it holds the start/stop lock, so none of them may call back into
  // the supervisor. The check calls protection_on and switch_protection_off
  // under the handle's lock: they must only read or write a flag. notify is
  // always called with no lock held.
  struct Hooks {
    std::function<bool()> protection_on;
    std::function<void()> switch_protection_off;
    // A record for the in-memory command log (the supervisor's records never
    // go to the command log file).
    std::function<void(CommandExecLog)> add_command_log;
    std::function<void()> notify;
    // True while this engine's own DNS listeners are open, waiting up to the
    // given time for a loop that is still opening them.
    std::function<bool(std::chrono::milliseconds)> own_listeners_open;
    std::function<bool()> engine_is_root;
    std::function<double()> now;  // wall-clock seconds, for the records
  };

  // `helper_cmd` is the helper prefix the dns-guard action is appended to.
  // A DNS guard sends the system's DNS to 127.0.0.1:5354, so with
  // `needs_own_listeners` it is started only while this engine's own
  // listeners hold that address: otherwise whatever holds it (another copy
  // of the program, another user's program) would get the system's queries,
  // and the guard's end would take away a redirect that copy depends on.
  DnsGuardSupervisor(Platform platform, std::vector<std::string> helper_cmd, DnsGuardTimings timings,
                     bool needs_own_listeners, Hooks hooks);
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
  // to end on its closed input. Never throws.
  void stop();
  // Cheap and non-blocking, for every tick of the window: when protection is
  // on and the guard has ended by itself, protection goes off, the loss is
  // recorded and the listeners are told.
  void check();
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

  const Platform platform_;
  const std::vector<std::string> helper_cmd_;
  const DnsGuardTimings timings_;
  const bool needs_own_listeners_;
  const Hooks hooks_;

  std::mutex lock_;  // serialises guard start and stop
  // Every look at the handle (running() reaps) and every change of it is one
  // short step under guard_mu_, so the unlocked check and a start or stop
  // under way never see it half-changed.
  std::mutex guard_mu_;
  std::optional<ChildProcess> guard_;  // the guard child once it said it is ready
  std::mutex startup_threads_mu_;
  std::vector<std::thread> startup_threads_;
};

}  // namespace q72
