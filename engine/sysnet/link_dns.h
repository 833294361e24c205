#pragma once
// The DNS servers of the host's network link, as systemd-resolved lists them.
#include <filesystem>
#include <string>
#include <vector>

namespace q72 {

inline constexpr const char* LINK_RESOLV_CONF = "/run/systemd/resolve/resolv.conf";

// The IPv4 nameserver addresses of LINK_RESOLV_CONF, in file order, read
// anew on every call; loopback stubs (127.*) and IPv6 entries are left out.
// Empty when the file is missing or unreadable or holds a malformed
// nameserver line. Never throws.
std::vector<std::string> _link_dns_servers();
std::vector<std::string> _link_dns_servers_from(const std::filesystem::path& resolv_conf);

}  // namespace q72
