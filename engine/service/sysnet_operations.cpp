// The service's operations on the host side of the engine: each hands over
// to the owner in engine/sysnet that does the work (the emergency reset,
// which spans owners, is in emergency_reset_operation.cpp).
#include "engine/service/service.h"

namespace q72 {

// ---- Command runner and command log -----------------------------------------

CommandExecLog Q72AdBlockService::run_logged_command(const std::string& action_name,
                                                     const std::vector<std::string>& cmd, bool use_pkexec,
                                                     int timeout) {
  return commands_.run(action_name, cmd, use_pkexec, timeout);
}

std::vector<CommandExecLog> Q72AdBlockService::command_logs_snapshot() const { return commands_.snapshot(); }

void Q72AdBlockService::clear_command_logs() { commands_.clear(); }

void Q72AdBlockService::add_command_log(CommandExecLog record) { commands_.add(std::move(record)); }

// ---- DNS guard supervisor ---------------------------------------------------

ActionResult Q72AdBlockService::start_dns_guard() { return dns_guard_.start(); }

void Q72AdBlockService::stop_dns_guard() { dns_guard_.stop(); }

void Q72AdBlockService::check_dns_guard() { dns_guard_.check(); }

// ---- Host network settings --------------------------------------------------

// The resolver's answers go first: each of these moves the host's DNS, and
// an answer given before it may point the wrong way.
ActionResult Q72AdBlockService::apply_dns_and_mtu_settings(std::optional<int> mtu) {
  resolver_.flush_cache();
  return host_network_->apply_dns_and_mtu_settings(mtu);
}

ActionResult Q72AdBlockService::restore_automatic_dns() {
  resolver_.flush_cache();
  return host_network_->restore_automatic_dns();
}

void Q72AdBlockService::flush_dns_cache() {
  resolver_.flush_cache();
  host_network_->flush_host_dns_cache();
}

const DnsProfile& Q72AdBlockService::selected_dns_profile() const { return host_network_->selected_dns_profile(); }

ActiveNetworkInfo Q72AdBlockService::get_active_network_info() { return host_network_->active_network_info(); }

}  // namespace q72
