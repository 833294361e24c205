#pragma once
// Checks for names that reach a command line. They look at a trimmed copy;
// the caller decides which form it uses afterwards. Addresses and networks
// are checked by validate_ip_or_cidr (common/ip_literal.h).
#include <string>

namespace q72::root_helper {

// 1 to 15 characters after trimming: an ASCII letter or digit, then ASCII
// letters, digits, '_', '.' or '-'.
bool validate_iface(const std::string& iface);

}  // namespace q72::root_helper
