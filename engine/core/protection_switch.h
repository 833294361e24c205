#pragma once
// Whether the filter protects: the user's switch (setting::ENABLED) and a
// timed pause, which never survives a restart. Switching and pausing reach
// the DNS guard, the host's DNS settings, the command log and the listeners
// through the steps the composition wires in.
//
// Threads: the switch and the pause end are atomics, read and changed from
// the GUI thread, the action workers, the engine loop and the guard's
// start-up thread alike.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/action_result.h"
#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"

namespace q72 {

// What switching and pausing do outside this state.
struct ProtectionSteps {
  std::function<void()> flush_dns_cache;
  // Starts the DNS guard (unless one runs) and records the attempt.
  std::function<ActionResult()> start_dns_guard;
  std::function<void()> stop_dns_guard;
  // The selected DNS profile and the tunnel MTU put in place.
  std::function<ActionResult()> apply_dns_settings;
  std::function<ActionResult()> restore_automatic_dns;
  // The connection a Windows pause points at the plain resolver; empty: none.
  std::function<std::string()> active_connection_name;
  // An argument vector run and recorded in the command log under a title.
  std::function<void(const std::string& action_name, const std::vector<std::string>& cmd)> run_logged_command;
  std::function<void()> notify;
};

class ProtectionSwitch {
 public:
  // The switch starts as `config` saved it (on when missing),
  // without a pause; `clock` is the wall clock pauses end by.
  ProtectionSwitch(ConfigManager& config, Platform platform, WallClock clock, ProtectionSteps steps);
  ProtectionSwitch(const ProtectionSwitch&) = delete;
  ProtectionSwitch& operator=(const ProtectionSwitch&) = delete;

  // Switching either way ends a pause and saves the switch. On starts the
  // guard first and, when it fails, falls back to off (saved) with the
  // guard's message; off stops the guard and restores automatic DNS.
  // Notifies once at the end.
  ActionResult set_enabled(bool enabled);
  // minutes > 0 pauses for that long from now (replacing a running pause);
  // minutes <= 0 resumes.
  ActionResult pause_protection(int minutes);

  bool is_running() const { return running_.load(); }
  // The switch alone: nothing saved, nobody told (a lost or failed guard).
  void set_running(bool running) { running_ = running; }
  double pause_until() const { return pause_until_ts_.load(); }  // 0.0: no pause
  void set_pause_until(double ts) { pause_until_ts_ = ts; }

  bool is_paused() const;
  int pause_remaining_seconds() const;
  // The filter decision's question: on, and not paused. Clears a pause that
  // has run out (nothing else: no notification, no save, no command).
  bool is_effectively_active();

 private:
  ConfigManager& config_;
  const Platform platform_;
  const WallClock clock_;
  const ProtectionSteps steps_;
  std::atomic<bool> running_{true};
  std::atomic<double> pause_until_ts_{0.0};  // 0.0: no pause
};

}  // namespace q72
