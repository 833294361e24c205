#pragma once
// Sends the host's IPv4 traffic into the tunnel once a peer has answered:
// table 51820 with routes through the device, three policy rules, and the
// firewall chains that keep chosen traffic outside the tunnel. The teardown
// finds all of it again by the same numbers and names.
#include <string>
#include <vector>

#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

// The networks of `allowed_ips` that get a route in the tunnel's table:
// IPv4 only, canonical "a.b.c.d/len", in order, duplicates kept;
// "0.0.0.0/0" when none is left.
std::vector<std::string> tunnel_table_routes(const std::vector<std::string>& allowed_ips);

// `iface`, `wg_ip` and every entry of `split_ips` must already be checked:
// they go to ip and iptables as given. Records the route and rule commands in
// `logs`; judges no outcome.
void install_wireguard_policy_routing(const std::string& iface, const std::string& wg_ip,
                                       const std::vector<std::string>& allowed_ips,
                                       const std::vector<std::string>& split_ips, CommandLogs& logs);

}  // namespace q72::root_helper
