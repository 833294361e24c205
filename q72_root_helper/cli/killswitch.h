#pragma once
#include <optional>
#include <string>
#include <vector>

#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

// Rebuilds (enable) or removes (disable) the filter chain Q72_KILLSWITCH,
// hooked first in OUTPUT, which rejects outgoing DNS that no earlier rule
// accepts, together with the IPv6 leak guard (which stays after a disable
// while a full tunnel still needs it). Entries of `split_ips` are trimmed and
// validated before anything runs; IPv6 entries, which the IPv4 chain cannot
// hold, are skipped with a record of their own.
//
// The answer agrees with the firewall: an enable whose every step went in
// answers ok, enabled true and ipv6_guarded (false where this machine cannot
// filter IPv6); any failed step is undone, recorded, and answered with ok
// false, enabled false and an error naming the step.
RootActionResult manage_killswitch(bool enable, const std::string& wg_iface = WG_IFACE,
                                   const std::optional<std::vector<std::string>>& split_ips = std::nullopt);

// Unhooks (every jump, up to a bound), empties and deletes the chain,
// recording nothing.
void remove_killswitch_chain();

}  // namespace q72::root_helper
