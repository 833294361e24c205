#pragma once
#include <string>

#include "q72_root_helper/cli/helper_constants.h"
#include "q72_root_helper/cli/root_result.h"

namespace q72::root_helper {

// Removes what the tunnel set up: its policy rules, routing table, the three
// firewall chains with their hooks, one MSS clamp rule and the interface;
// then flushes the resolver caches. Best effort and safe to repeat; only the
// interface deletion is recorded in `logs`.
void _teardown_wireguard_routing(CommandLogs& logs, const std::string& iface = WG_IFACE);

}  // namespace q72::root_helper
