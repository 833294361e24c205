#include "engine/core/protection_switch.h"

#include <cmath>

#include "engine/core/settings_schema.h"

namespace q72 {

ProtectionSwitch::ProtectionSwitch(ConfigManager& config, Platform platform, WallClock clock, ProtectionSteps steps)
    : config_(config), platform_(platform), clock_(std::move(clock)), steps_(std::move(steps)) {
  running_ = config_.get(setting::ENABLED);
}

ActionResult ProtectionSwitch::set_enabled(bool enabled) {
  // Switching either way ends a pause.
  pause_until_ts_ = 0.0;
  running_ = enabled;
  config_.set(setting::ENABLED, enabled);
  config_.save();
  steps_.flush_dns_cache();

  ActionResult result;
  if (enabled) {
    const ActionResult guard = steps_.start_dns_guard();
    if (!guard.ok) {
      running_ = false;
      config_.set(setting::ENABLED, false);
      config_.save();
      steps_.notify();
      return {false, guard.message};
    }
    const ActionResult applied = steps_.apply_dns_settings();
    result = {applied.ok, guard.message + "\n" + applied.message};
  } else {
    steps_.stop_dns_guard();
    result = steps_.restore_automatic_dns();
  }
  steps_.notify();
  return result;
}

ActionResult ProtectionSwitch::pause_protection(int minutes) {
  steps_.flush_dns_cache();

  if (minutes <= 0) {
    pause_until_ts_ = 0.0;
    steps_.apply_dns_settings();
    const std::string message = "Torvel duraklatması kaldırıldı, koruma tekrar aktif.";
    if (platform_ == Platform::Windows) {
      steps_.run_logged_command("Duraklatmayı Bitir", {"cmd", "/c", "echo", message});
    } else {
      steps_.run_logged_command("Duraklatmayı Bitir", {"echo", message});
    }
    steps_.notify();
    return {true, message};
  }

  const std::string m = std::to_string(minutes);
  // A running pause is replaced by the new end, not extended.
  pause_until_ts_ = clock_() + static_cast<double>(minutes) * 60.0;
  if (platform_ == Platform::Windows) {
    const std::string conn = steps_.active_connection_name();
    if (!conn.empty()) {
      steps_.run_logged_command("Torvelı " + m + " dk Duraklat (DNS Bypass)",
                                {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "static",
                                 "1.1.1.1", "primary"});
    }
  } else {
    steps_.run_logged_command("Torvelı " + m + " dk Duraklat",
                              {"echo", "DNS filtresi " + m + " dakika geçici olarak duraklatıldı."});
  }
  steps_.notify();
  return {true, "Torvel " + m + " dakika boyunca geçici olarak duraklatıldı."};
}

bool ProtectionSwitch::is_paused() const { return pause_until_ts_.load() > clock_(); }

int ProtectionSwitch::pause_remaining_seconds() const {
  const double until = pause_until_ts_.load();
  if (!(until > clock_())) return 0;
  const double left = std::trunc(until - clock_());
  if (left <= 0) return 0;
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
