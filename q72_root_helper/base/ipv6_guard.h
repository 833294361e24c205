#pragma once
// The IPv6 leak guard. The tunnel and the kill switch are IPv4 only, so while
// either of them promises that nothing leaves outside the tunnel, IPv6 egress
// is refused instead: one ip6tables chain, hooked first in the IPv6 OUTPUT,
// that lets loopback, the link's own scope (link-local addresses and
// link-local multicast, so neighbour discovery keeps working) and the
// tunnel's own encrypted packets through and rejects everything else.
//
// The helper keeps no state between runs, so whether the guard is needed is
// read from the kernel each time: the IPv4 kill-switch hook, or a default
// route of the tunnel's table through the tunnel interface.
#include <string>
#include <vector>

#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

inline constexpr const char* IPV6_GUARD_CHAIN = "Q72_IPV6_GUARD";

enum class Ipv6Guard {
  NotNeeded,    // neither needs it; no chain is left
  InForce,      // hooked first in the IPv6 OUTPUT
  Unsupported,  // no usable ip6tables here: IPv6 is not guarded (a record says so)
  Failed,       // a step failed; what this run added is gone again
};

// Brings the guard in line with what needs it: in force while the kill
// switch or a full tunnel stands, gone otherwise. Every change is recorded.
Ipv6Guard sync_ipv6_guard(CommandLogs& logs);

// Removes the chain and its hooks whatever needs them. True when no chain is
// left. Nothing is recorded when there was nothing to remove.
bool remove_ipv6_guard(CommandLogs& logs);

}  // namespace q72::root_helper
