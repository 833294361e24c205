#pragma once
#include <optional>
#include <string>
#include <vector>

#include "q72_root_helper/cli/root_result.h"

namespace q72::root_helper {

// Brings the tunnel `q72wg0` up ("up") or down ("down") and answers with the
// `wireguard` action's result: on failure `ok` false, `active` false, `error`,
// `logs`.
RootActionResult manage_wireguard(const std::string& action, const std::string& conf_path = "",
                                  int mtu = 1280,
                                  const std::optional<std::vector<std::string>>& split_ips = std::nullopt);

}  // namespace q72::root_helper
