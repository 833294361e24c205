#pragma once
#include <string>

#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

// Removes what the tunnel set up: its own policy rules, its routes in table
// 51820 (those through `iface`), the three firewall chains with their hooks,
// one MSS clamp rule and the interface; then flushes the resolver caches.
// Rules and routes of other programs are left alone, also when they use the
// same table or preferences. Best effort and safe to repeat; only the
// interface deletion is recorded in `logs`.
void teardown_wireguard_routing(CommandLogs& logs, const std::string& iface = WG_IFACE);

}  // namespace q72::root_helper
