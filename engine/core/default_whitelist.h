#pragma once
#include <string>
#include <vector>

namespace q72 {

// Names the filter always allows: the loopback names first, then services
// that must stay reachable whatever the rule lists say.
extern const std::vector<std::string> DEFAULT_WHITELIST_DOMAINS;

}  // namespace q72
