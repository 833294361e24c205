#pragma once
#include <string>

#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

inline constexpr int MTU_MIN = 1280;
inline constexpr int MTU_MAX = 1500;

// Sets the MTU of `interface` (clamped to 1280..1500) and makes sure the TCP
// MSS clamp rule is in mangle POSTROUTING once.
RootActionResult set_mtu(const std::string& interface, int mtu);

}  // namespace q72::root_helper
