#pragma once
#include <optional>
#include <string>
#include <vector>

#include "q72_root_helper/cli/helper_constants.h"
#include "q72_root_helper/cli/root_result.h"

namespace q72::root_helper {

// Rebuilds (enable) or removes (disable) the filter chain Q72_KILLSWITCH,
// hooked first in OUTPUT, which rejects outgoing DNS that no earlier rule
// accepts. Entries of `split_ips` are trimmed and validated before anything
// runs. `ok` of an enable is true only when the chain, every rule and the
// hook went in; the records keep every step either way.
RootActionResult manage_killswitch(bool enable, const std::string& wg_iface = WG_IFACE,
                                   const std::optional<std::vector<std::string>>& split_ips = std::nullopt);

}  // namespace q72::root_helper
