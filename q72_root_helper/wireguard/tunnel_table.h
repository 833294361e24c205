#pragma once
// wg-quick picks the same number, 51820, for its table and its device mark.
// Our tunnel must not take over a table another tunnel routes through: it
// would replace that tunnel's default route and send its traffic past it.
#include <string>

namespace q72::root_helper {

// The first route of table 51820 that does not go through `iface`, as `ip`
// prints it; empty when the table holds none (or only ours).
std::string foreign_tunnel_table_route(const std::string& iface);

// The device a route line of `ip route show` goes through; empty when it
// names none (a blackhole or unreachable route).
std::string route_device(const std::string& route_line);

}  // namespace q72::root_helper
