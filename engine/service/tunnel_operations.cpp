/*
 * Hands the WireGuard and kill switch calls to tunnel_ and returns its answers unchanged. Nothing
 * is checked, logged or announced at this level, so a failure reaches the caller only through the
 * returned value.
 */
#include "engine/service/service.h"

namespace q72 {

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
