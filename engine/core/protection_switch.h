#pragma once
// Whether the filter protects: the user's switch (setting::ENABLED) and a
// timed pause, which never survives a restart. What switching and pausing
// do to the DNS guard and the host is the service's use case
// (engine/service/protection_operations.cpp); this is only the state.
//
// Threads: the switch and the pause end are atomics, read and changed from
// the GUI thread, the action workers, the engine loop and the guard's
// start-up thread alike.
#include <atomic>

#include "engine/core/config_manager.h"
#include "engine/core/constants.h"

namespace q72 {

class ProtectionSwitch {
 public:
  // The switch starts as `config` saved it (on when missing),
  // without a pause; `clock` is the wall clock pauses end by.
  ProtectionSwitch(ConfigManager& config, WallClock clock);
  ProtectionSwitch(const ProtectionSwitch&) = delete;
  ProtectionSwitch& operator=(const ProtectionSwitch&) = delete;

  // The switch, and the one saved in the settings, both set to `enabled`.
  void set_saved(bool enabled);
  // The pause ends `minutes` from now, replacing a running one.
  void pause_for_minutes(int minutes);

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
  const WallClock clock_;
  std::atomic<bool> running_{true};
  std::atomic<double> pause_until_ts_{0.0};  // 0.0: no pause
};

}  // namespace q72
