#pragma once
// How a tunnel run and the IPv6 leak guard settle with each other: the guard
// follows the tunnel, and a full tunnel that cannot be guarded does not stay.
#include "q72_root_helper/base/ipv6_guard.h"
#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

// Settles the guard after a `wireguard` run whose answer is `r` and whose
// records are `logs` (the answer's `logs` is rewritten from them). A tunnel
// that came up gains `ipv6_guarded` when the guard concerns it; a guard that
// cannot be put in force takes the new tunnel down again and turns the answer
// into a failure, as does one that cannot be removed after a down.
RootActionResult settle_ipv6_guard_after_tunnel(RootActionResult r, bool up, CommandLogs& logs);

}  // namespace q72::root_helper
