#include "q72_root_helper/wireguard/manage_wireguard.h"

namespace q72::root_helper {

// The kernel tunnel is not wired into this build yet; say so plainly instead
// of pretending a tunnel came up.
RootActionResult manage_wireguard(const std::string& /*action*/, const std::string& /*conf_path*/,
                                  int /*mtu*/, const std::optional<std::vector<std::string>>& /*split_ips*/) {
  RootActionResult r = RootActionResult::object();
  r["ok"] = false;
  r["active"] = false;
  r["error"] = "WireGuard tüneli bu sürümde henüz kullanılamıyor.";
  r["logs"] = RootActionResult::array();
  return r;
}

}  // namespace q72::root_helper
