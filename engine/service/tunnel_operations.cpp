#include "engine/service/service.h"

namespace q72 {

TunnelControlDeps Q72AdBlockService::tunnel_deps() {
  TunnelControlDeps d;
  d.platform = platform_;
  d.profile_path = wg_conf_file_;
  d.root_helper_cmd = root_helper_cmd_;
  d.wall_clock = wall_clock_;
  d.current_mtu = [this] { return current_mtu(); };
  d.log_command = [this](const std::string& action_name, const std::vector<std::string>& cmd) {
    return run_logged_command(action_name, cmd);
  };
  d.run_root_helper = [this](const std::string& action_name, const std::vector<std::string>& cmd, int timeout_s) {
    return run_logged_command(action_name, cmd, true, timeout_s);
  };
  d.resolve_hostname = [this](const std::string& hostname) { return resolver_.resolve_hostname_doh_sync(hostname); };
  d.flush_dns_cache = [this] { flush_dns_cache(); };
  d.notify = [this] { notify(); };
  return d;
}

WireGuardProfileInfo Q72AdBlockService::get_wireguard_profile_info() { return tunnel_.get_wireguard_profile_info(); }

bool Q72AdBlockService::has_valid_wireguard_conf() { return tunnel_.has_valid_wireguard_conf(); }

ActionResult Q72AdBlockService::import_wireguard_conf(const std::string& src_path) {
  return tunnel_.import_wireguard_conf(src_path);
}

ActionResult Q72AdBlockService::provision_cloudflare_warp() { return tunnel_.provision_cloudflare_warp(); }

ActionResult Q72AdBlockService::toggle_wireguard(bool enable, const std::string& custom_conf) {
  return tunnel_.toggle_wireguard(enable, custom_conf);
}

ActionResult Q72AdBlockService::toggle_killswitch(bool enable) { return tunnel_.toggle_killswitch(enable); }

}  // namespace q72
