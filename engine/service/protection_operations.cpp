// Protection on and off and the timed pause: the switch's state is
// ProtectionSwitch's, the guard, the host's DNS and the command log are their
// owners'; the order of the steps lives here.
#include "engine/service/service.h"

namespace q72 {

ActionResult Q72AdBlockService::set_enabled(bool enabled) {
  // Switching either way ends a pause.
  protection_.set_pause_until(0.0);
  protection_.set_saved(enabled);
  flush_dns_cache();

  ActionResult result;
  if (enabled) {
    const ActionResult guard = dns_guard_.start();
    if (!guard.ok) {
      protection_.set_saved(false);
      notify();
      return {false, guard.message};
    }
    const ActionResult applied = apply_dns_and_mtu_settings();
    result = {applied.ok, guard.message + "\n" + applied.message};
  } else {
    dns_guard_.stop();
    result = restore_automatic_dns();
  }
  notify();
  return result;
}

ActionResult Q72AdBlockService::pause_protection(int minutes) {
  flush_dns_cache();

  if (minutes <= 0) {
    protection_.set_pause_until(0.0);
    apply_dns_and_mtu_settings();
    const std::string message = "Torvel duraklatması kaldırıldı, koruma tekrar aktif.";
    if (platform_ == Platform::Windows) {
      commands_.run("Duraklatmayı Bitir", {"cmd", "/c", "echo", message});
    } else {
      commands_.run("Duraklatmayı Bitir", {"echo", message});
    }
    notify();
    return {true, message};
  }

  const std::string m = std::to_string(minutes);
  // A running pause is replaced by the new end, not extended.
  protection_.pause_for_minutes(minutes);
  if (platform_ == Platform::Windows) {
    const std::string conn = host_network_->active_network_info().conn_name;
    if (!conn.empty()) {
      commands_.run("Torvelı " + m + " dk Duraklat (DNS Bypass)",
                    {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "static", "1.1.1.1",
                     "primary"});
    }
  } else {
    commands_.run("Torvelı " + m + " dk Duraklat", {"echo", "DNS filtresi " + m + " dakika geçici olarak duraklatıldı."});
  }
  notify();
  return {true, "Torvel " + m + " dakika boyunca geçici olarak duraklatıldı."};
}

bool Q72AdBlockService::is_paused() const { return protection_.is_paused(); }

int Q72AdBlockService::pause_remaining_seconds() const { return protection_.pause_remaining_seconds(); }

bool Q72AdBlockService::is_effectively_active() { return protection_.is_effectively_active(); }

}  // namespace q72
