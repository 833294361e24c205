#pragma once
#include <string>

#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

inline constexpr const char* RESOLV_CONF_PATH = "/etc/resolv.conf";
inline constexpr const char* RESOLVED_STUB_PATH = "/run/systemd/resolve/stub-resolv.conf";

// Takes away every network change of this program (kill switch, IPv6 leak
// guard, DNS redirect, tunnel), puts /etc/resolv.conf back, sets the
// default-route link's MTU to 1500, flushes the resolver caches and restarts
// NetworkManager. Always `ok`.
RootActionResult emergency_network_reset();

// Points /etc/resolv.conf at the systemd-resolved stub when that exists, else
// writes the two fallback resolvers; either way under a temporary name in
// /etc renamed over the file, so there is never a moment without one.
RootCommandRecord restore_resolv_conf(const std::string& resolv_conf = RESOLV_CONF_PATH,
                                      const std::string& stub = RESOLVED_STUB_PATH);

}  // namespace q72::root_helper
