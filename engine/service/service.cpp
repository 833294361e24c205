#include "engine/service/service.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#endif

#include "engine/core/json_values.h"
#include "engine/sysnet/command_runner.h"

namespace q72 {
namespace fs = std::filesystem;

void run_service_exit_cleanups();

// ---- Exit registration ------------------------------------------------------
//
// The program never destroys its service, so the exit hook may find it alive
// at any time up to the process end. Tests do destroy theirs: a destroyed
// service leaves the list first, so the hook never reaches a dead object.

namespace {

struct ExitRegistry {
  std::mutex mu;
  std::vector<Q72AdBlockService*> live;
};

ExitRegistry& exit_registry() {
  static ExitRegistry r;
  return r;
}

void register_for_exit(Q72AdBlockService* s) {
  // The registry is built before the hook is registered, so it outlives it.
  static const bool hooked = (exit_registry(), std::atexit(run_service_exit_cleanups) == 0);
  (void)hooked;
  std::lock_guard lk(exit_registry().mu);
  exit_registry().live.push_back(s);
}

void unregister_for_exit(Q72AdBlockService* s) {
  std::lock_guard lk(exit_registry().mu);
  auto& v = exit_registry().live;
  std::erase(v, s);
}

fs::path resolved_config_dir(const ServiceOptions& o) { return o.config_dir.empty() ? CONFIG_DIR : o.config_dir; }

// For background work on a thread of its own. An engine started at a
// real-time priority hands that priority to its threads and their children;
// the first poll's `ss`, busy reading every process's descriptors, would then
// keep the resolver off a shared core until it ended.
void leave_real_time_scheduling() {
#ifndef _WIN32
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
  if (policy != SCHED_FIFO && policy != SCHED_RR) return;
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
#endif
}

}  // namespace

void run_service_exit_cleanups() {
  std::vector<Q72AdBlockService*> live;
  {
    std::lock_guard lk(exit_registry().mu);
    live.swap(exit_registry().live);
  }
  for (Q72AdBlockService* s : live) s->cleanup_at_exit();
}

// ---- Construction -----------------------------------------------------------

Q72AdBlockService::Q72AdBlockService() : Q72AdBlockService(ServiceOptions{}) {}

Q72AdBlockService::Q72AdBlockService(ServiceOptions o)
    : platform_(o.platform),
      wall_clock_(o.wall_clock ? std::move(o.wall_clock) : WallClock(wall_time_now)),
      config_dir_(resolved_config_dir(o)),
      wg_conf_file_(config_dir_ / WG_CONF_FILE.filename()),
      root_helper_cmd_(o.root_helper_cmd.empty() ? ROOT_HELPER_CMD : std::move(o.root_helper_cmd)),
      config_(config_dir_),
      filter_engine_(config_, FilterPaths::in_config_dir(config_dir_)),
      stats_(config_, wall_clock_, std::move(o.before_background_save)),
      protection_(config_, wall_clock_),
      status_endpoint_(*this),
      commands_(platform_, config_dir_ / COMMAND_LOG_FILE.filename(), o.engine_is_root, wall_clock_, listeners_),
      dns_guard_(platform_, root_helper_cmd_, o.dns_guard_timings, o.dns_guard_needs_own_listeners,
                 {.protection = protection_, .commands = commands_, .listeners = listeners_, .events = *this},
                 wall_clock_),
      host_network_(HostNetwork::create({
          .platform = platform_,
          .config = config_,
          .commands = commands_,
          .listeners = listeners_,
          .config_dir = config_dir_,
          .root_helper_cmd = root_helper_cmd_,
      })),
      resolver_(engine_loop_.context(), filter_engine_, protection_, stats_, config_, std::move(o.cache_clock)),
      local_servers_(engine_loop_, resolver_, o.server_limits,
                     [this](ConnectionSlots::Lease& c) { return status_endpoint_.serve(c); }),
      tunnel_(config_, *host_network_, resolver_, listeners_,
              {
                  .platform = platform_,
                  .profile_path = wg_conf_file_,
                  .root_helper_cmd = root_helper_cmd_,
                  .wall_clock = wall_clock_,
                  .log_command = [this](const std::string& action_name,
                                        const std::vector<std::string>& cmd) { return commands_.run(action_name, cmd); },
                  .run_root_helper =
                      [this](const std::string& action_name, const std::vector<std::string>& cmd, int timeout_s) {
                        return commands_.run(action_name, cmd, true, timeout_s);
                      },
              }),
      monitor_({.filter = filter_engine_,
                .stats = stats_,
                .dns_guard = dns_guard_,
                .resolver = resolver_,
                .commands = commands_,
                .listeners = listeners_},
               {.app_scanner = std::move(o.app_scanner), .wall_clock = wall_clock_}) {
  // The console is where the user looks; a save that failed at start-up
  // already, before the command log existed, comes in now.
  config_.set_save_failure_listener([this](const std::string& line) {
    CommandExecLog rec;
    rec.timestamp = now();
    rec.action_name = std::string(SETTINGS_SAVE_LABEL);
    rec.command = config_.file().string();
    rec.returncode = 1;
    rec.stderr_text = line;
    commands_.add(std::move(rec));
    notify();
  });
  host_network_->clear_legacy_system_proxy();
  host_network_->cleanup_legacy_nmcli_dns_mtu();
  tunnel_.ensure_wireguard_template();
  seed_initial_activity();
  register_for_exit(this);
}

Q72AdBlockService::~Q72AdBlockService() {
  unregister_for_exit(this);
  finish_initial_poll();
  // The command log goes before the settings store; a late save says nothing.
  config_.set_save_failure_listener(nullptr);
  // The loop's tasks work on the fields below; it ends before any goes away.
  engine_loop_.finish();
  // The start-up thread works on this object, and a guard left running would
  // otherwise be killed by its handle before it has removed its redirect.
  dns_guard_.join_startup_threads();
  dns_guard_.stop();
  stats_.stop_background_saves();
}

void Q72AdBlockService::seed_initial_activity() {
  auto poll = [this] {
    try {
      poll_live_connections();
    } catch (...) {
      // The log starts without what is open now; the window's polls add it.
    }
  };
  try {
    initial_poll_ = std::async(std::launch::async, [poll] {
      leave_real_time_scheduling();
      poll();
    }).share();
  } catch (const std::system_error&) {
    poll();  // no thread to be had: this start waits for the listing instead
  }
}

bool Q72AdBlockService::wait_for_initial_poll(std::chrono::milliseconds limit) const {
  const std::shared_future<void> poll = initial_poll_;
  return !poll.valid() || poll.wait_for(limit) == std::future_status::ready;
}

// The poll's own wait is bounded by the listing's limit.
void Q72AdBlockService::finish_initial_poll() {
  const std::shared_future<void> poll = initial_poll_;
  if (poll.valid()) poll.wait();
}

// ---- Clean-up ---------------------------------------------------------------

void Q72AdBlockService::cleanup() {
  // Each step catches its own failure so a later one still runs: at exit
  // nothing may escape, and the counters must be saved whatever came before.
  try {
    stop_dns_guard();
  } catch (...) {
  }
  // Handed to the loop while it still runs; a stopped loop lets it close
  // the pool on this thread.
  try {
    resolver_.close_upstream_connections();
  } catch (...) {
  }
  // Before the save, so no query counted after it is lost, and before the
  // process tears down what the loop's tasks use.
  try {
    stop_background_servers();
  } catch (...) {
  }
  try {
    stats_.save();
  } catch (...) {
  }
  // A quit right after the start may find the first poll still listing;
  // nothing of ours may run on while the process tears down after a quit.
  finish_initial_poll();
  cleanup_ran_ = true;
}

void Q72AdBlockService::cleanup_at_exit() {
  // The loop and the writer thread are finished first so that no thread of
  // ours still works while the process tears down (servers started again
  // after a clean-up included).
  finish_initial_poll();
  try {
    stop_background_servers();
  } catch (...) {
  }
  stats_.stop_background_saves();
  // Once is enough: after a quit the exit comes while static objects are
  // being torn down, and a second save would only repeat the first.
  if (cleanup_ran_) return;
  cleanup();
}

}  // namespace q72
