#include "engine/service/service.h"

namespace q72 {

ProtectionSteps Q72AdBlockService::protection_steps() {
  ProtectionSteps steps;
  steps.flush_dns_cache = [this] { flush_dns_cache(); };
  steps.start_dns_guard = [this] { return start_dns_guard(); };
  steps.stop_dns_guard = [this] { stop_dns_guard(); };
  steps.apply_dns_settings = [this] { return apply_dns_and_mtu_settings(); };
  steps.restore_automatic_dns = [this] { return restore_automatic_dns(); };
  steps.active_connection_name = [this] { return get_active_network_info().conn_name; };
  steps.run_logged_command = [this](const std::string& action_name, const std::vector<std::string>& cmd) {
    run_logged_command(action_name, cmd);
  };
  steps.notify = [this] { notify(); };
  return steps;
}

ActionResult Q72AdBlockService::set_enabled(bool enabled) { return protection_.set_enabled(enabled); }

ActionResult Q72AdBlockService::pause_protection(int minutes) { return protection_.pause_protection(minutes); }

bool Q72AdBlockService::is_paused() const { return protection_.is_paused(); }

int Q72AdBlockService::pause_remaining_seconds() const { return protection_.pause_remaining_seconds(); }

bool Q72AdBlockService::is_effectively_active() { return protection_.is_effectively_active(); }

}  // namespace q72
