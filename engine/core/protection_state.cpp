/*
 * Carries out switching and pausing for the service: the state changes first, then the DNS guard
 * and host settings follow, and listeners are told last. is_running and pause_until_ts are
 * separate: a pause leaves the switch on, and protection counts as active only while the switch is
 * on and no pause end lies ahead.
 */
#include <cmath>

#include "engine/service/service.h"

namespace q72 {

ActionResult Q72AdBlockService::set_enabled(bool enabled) {
  // Switching either way ends a pause.
  pause_until_ts = 0.0;
  is_running = enabled;
  config.set("enabled", enabled);
  config.save();
  flush_dns_cache();

  ActionResult result;
  if (enabled) {
    const ActionResult guard = start_dns_guard();
    // Without a guard the switch goes back off, in memory and in the saved settings, before
    // apply_dns_and_mtu_settings is reached. A failure of that later step only shows in the
    // result: the switch stays on.
    if (!guard.ok) {
      is_running = false;
      config.set("enabled", false);
      config.save();
      _notify();
      return {false, guard.message};
    }
    const ActionResult applied = apply_dns_and_mtu_settings();
    result = {applied.ok, guard.message + "\n" + applied.message};
  } else {
    stop_dns_guard();
    result = restore_automatic_dns();
  }
  _notify();
  return result;
}

ActionResult Q72AdBlockService::pause_protection(int minutes) {
  flush_dns_cache();

  if (minutes <= 0) {
    pause_until_ts = 0.0;
    apply_dns_and_mtu_settings();
    const std::string message = "Torvel duraklatması kaldırıldı, koruma tekrar aktif.";
    if (_platform == Platform::Windows) {
      run_logged_command("Duraklatmayı Bitir", {"cmd", "/c", "echo", message});
    } else {
      run_logged_command("Duraklatmayı Bitir", {"echo", message});
    }
    _notify();
    return {true, message};
  }

  const std::string m = std::to_string(minutes);
  // A running pause is replaced by the new end, not extended.
  pause_until_ts = _now() + static_cast<double>(minutes) * 60.0;
  // On Windows the active connection is pointed at another resolver; elsewhere the command only
  // echoes a line, and pause_until_ts alone marks the pause.
  if (_platform == Platform::Windows) {
    const std::string conn = get_active_network_info().conn_name;
    if (!conn.empty()) {
      run_logged_command("Torvelı " + m + " dk Duraklat (DNS Bypass)",
                         {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "static", "1.1.1.1",
                          "primary"});
    }
  } else {
    run_logged_command("Torvelı " + m + " dk Duraklat",
                       {"echo", "DNS filtresi " + m + " dakika geçici olarak duraklatıldı."});
  }
  _notify();
  return {true, "Torvel " + m + " dakika boyunca geçici olarak duraklatıldı."};
}

bool Q72AdBlockService::is_paused() const { return pause_until_ts.load() > _now(); }

int Q72AdBlockService::pause_remaining_seconds() const {
  const double until = pause_until_ts.load();
  if (!(until > _now())) return 0;
  // The clock is read again here, so the difference can already be zero or negative. 59.5 seconds
  // left give 59, and less than one second gives 0 while is_paused is still true.
  const double left = std::trunc(until - _now());
  if (left <= 0) return 0;
  return left >= 2147483647.0 ? 2147483647 : static_cast<int>(left);
}

bool Q72AdBlockService::is_effectively_active() {
  double until = pause_until_ts.load();
  if (until > 0 && _now() >= until) {
    // Only this lapsed end is cleared: a new pause set meanwhile by an action
    // fails the exchange and stays.
    pause_until_ts.compare_exchange_strong(until, 0.0);
  }
  if (!is_running.load()) return false;
  return !is_paused();
}

}  // namespace q72
