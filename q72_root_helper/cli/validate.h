#pragma once
// Checks for names and addresses that reach a command line. Both look at a
// trimmed copy; the caller decides which form it uses afterwards.
#include <string>

namespace q72::root_helper {

// 1 to 15 characters after trimming: an ASCII letter or digit, then ASCII
// letters, digits, '_', '.' or '-'.
bool _validate_iface(const std::string& iface);

// One IPv4 or IPv6 address or network (host bits may be set). IPv4 prefixes
// may be a length, a netmask or a host mask; IPv6 prefixes only a length.
bool _validate_ip_or_cidr(const std::string& val);

}  // namespace q72::root_helper
