#pragma once
#include <optional>
#include <string>
#include <vector>

#include "q72_root_helper/base/root_result.h"
#include "q72_root_helper/wireguard/connectivity_probe.h"
#include "q72_root_helper/wireguard/netlink_socket.h"

namespace q72::root_helper {

// What the tunnel reaches besides external commands: the kernel's generic
// netlink and the probe's clock.
struct TunnelDeps {
  NetlinkTransport& netlink;
  MonotonicClock& clock;
};

// Brings the tunnel `q72wg0` up from the profile at `conf_path` (any action
// but "down"), or takes it down ("down"). The result is the `wireguard`
// action's line, keys in this order:
//   down:        ok, active, logs
//   up, success: ok, active, interface, mtu, endpoint, wg_ip, logs
//                (with ipv6_guarded before logs while the IPv6 leak guard
//                concerns the tunnel: a full tunnel, or the kill switch on)
//   any failure: ok (false), active (false), error, logs
// `mtu` counts only when the profile gives none; the MTU used is held to
// 1280..1420. Split entries are checked first, on both roads. A broken
// profile is a failure result, never an exception. Down removes only what
// the helper made and never reads the profile; up refuses, changing
// nothing, while another device routes through table 51820.
RootActionResult manage_wireguard(const std::string& action, const std::string& conf_path = "",
                                  int mtu = 1280,
                                  const std::optional<std::vector<std::string>>& split_ips = std::nullopt);
RootActionResult manage_wireguard(const TunnelDeps& deps, const std::string& action, const std::string& conf_path,
                                  int mtu, const std::optional<std::vector<std::string>>& split_ips);

}  // namespace q72::root_helper
