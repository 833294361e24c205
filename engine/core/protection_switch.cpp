/*
 * Keeps the switch and the pause end as two independent atomics; is_effectively_active combines
 * them against the clock, and only set_saved writes to the settings.
 */
#include "engine/core/protection_switch.h"

#include <cmath>

#include "engine/core/settings_schema.h"

namespace q72 {

ProtectionSwitch::ProtectionSwitch(ConfigManager& config, WallClock clock)
    : config_(config), clock_(std::move(clock)) {
  running_ = config_.get(setting::ENABLED);
}

void ProtectionSwitch::set_saved(bool enabled) {
  running_ = enabled;
  config_.set(setting::ENABLED, enabled);
  config_.save();
}

void ProtectionSwitch::pause_for_minutes(int minutes) {
  // At clock 1000, 5 minutes end at 1300. Zero or a negative count gives an end that is_paused no
  // longer sees as ahead.
  pause_until_ts_ = clock_() + static_cast<double>(minutes) * 60.0;
}

bool ProtectionSwitch::is_paused() const { return pause_until_ts_.load() > clock_(); }

int ProtectionSwitch::pause_remaining_seconds() const {
  const double until = pause_until_ts_.load();
  if (!(until > clock_())) return 0;
  const double left = std::trunc(until - clock_());
  if (left <= 0) return 0;
  // Clamped before the cast, since a double beyond int's range has no defined conversion.
  return left >= 2147483647.0 ? 2147483647 : static_cast<int>(left);
}

bool ProtectionSwitch::is_effectively_active() {
  double until = pause_until_ts_.load();
  if (until > 0 && clock_() >= until) {
    // Only this lapsed end is cleared: a new pause set meanwhile by an action
    // fails the exchange and stays.
    pause_until_ts_.compare_exchange_strong(until, 0.0);
  }
  if (!running_.load()) return false;
  return !is_paused();
}

}  // namespace q72
