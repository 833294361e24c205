// The service's operations on the host side of the engine: each hands over
// to the owner in engine/sysnet that does the work.
#include "engine/service/service.h"
#include "engine/sysnet/dns_guard.h"
#include "engine/sysnet/emergency_reset.h"

namespace q72 {

// ---- Command runner and command log -----------------------------------------

CommandExecLog Q72AdBlockService::run_logged_command(const std::string& action_name,
                                                     const std::vector<std::string>& cmd, bool use_pkexec,
                                                     int timeout) {
  return commands_.run(action_name, cmd, use_pkexec, timeout);
}

std::vector<CommandExecLog> Q72AdBlockService::command_logs_snapshot() const { return commands_.snapshot(); }

void Q72AdBlockService::clear_command_logs() { commands_.clear(); }

// ---- DNS guard supervisor ---------------------------------------------------

ActionResult Q72AdBlockService::start_dns_guard() { return dns_guard_.start(); }

void Q72AdBlockService::stop_dns_guard() { dns_guard_.stop(); }

void Q72AdBlockService::check_dns_guard() { dns_guard_.check(); }

// ---- Host network settings --------------------------------------------------

HostNetwork::Deps Q72AdBlockService::host_network_deps() {
  return HostNetwork::Deps{
      .platform = platform_,
      .config = config_,
      .commands = commands_,
      .config_dir = config_dir_,
      .root_helper_cmd = root_helper_cmd_,
      .notify = [this] { notify(); },
      .clear_answer_cache = [this] { resolver_.flush_cache(); },
      .stop_dns_guard = [this] { dns_guard_.stop(); },
      .tunnel_up = [this] { return tunnel_.wireguard_active(); },
      .end_pause = [this] { protection_.set_pause_until(0.0); },
      .mark_tunnel_off = [this] { tunnel_.set_wireguard_active(false); },
      .mark_killswitch_off = [this] { tunnel_.set_killswitch_active(false); },
  };
}

ActionResult Q72AdBlockService::apply_dns_and_mtu_settings(std::optional<int> mtu) {
  return host_network_->apply_dns_and_mtu_settings(mtu);
}

ActionResult Q72AdBlockService::restore_automatic_dns() { return host_network_->restore_automatic_dns(); }

void Q72AdBlockService::flush_dns_cache() { host_network_->flush_dns_cache(); }

const DnsProfile& Q72AdBlockService::selected_dns_profile() const { return host_network_->selected_dns_profile(); }

ActiveNetworkInfo Q72AdBlockService::get_active_network_info() { return host_network_->active_network_info(); }

ActionResult Q72AdBlockService::emergency_reset_network() {
  // The reset stops the DNS guard, which takes the redirect to the filter
  // with it, and hands the host its automatic DNS: from here on nothing
  // filters the system's queries, and every surface (and /status) has to say
  // so. Only this session's state goes off; the stored switch stays as it
  // is, so the next start protects again.
  const bool was_on = protection_.is_running();
  protection_.set_running(false);
  ActionResult result = host_network_->emergency_reset_network();
  if (!was_on) return result;
  CommandExecLog rec;
  rec.timestamp = now();
  rec.action_name = RESET_PROTECTION_OFF_LABEL;
  rec.command = std::string(HELPER_ACTION_DNS_GUARD);
  rec.stdout_text = RESET_PROTECTION_OFF_TEXT;
  commands_.add(std::move(rec));
  notify();
  return result;
}

}  // namespace q72
