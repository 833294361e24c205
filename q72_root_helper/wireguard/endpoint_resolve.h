#pragma once
// A profile's "host:port" turned into the address and port the peer set-up
// carries. Address literals come back exactly as written; names are looked up
// for IPv4 through the system resolver.
#include <cstdint>
#include <optional>
#include <string>

namespace q72::root_helper {

struct ResolvedEndpoint {
  std::string address;
  uint32_t port = 0;  // digits as written, no range test; too big for this type is no endpoint
};

// nullopt for anything that cannot be used: no colon, a port that is not all
// ASCII digits, a name without an IPv4 address. Reports nothing itself.
std::optional<ResolvedEndpoint> resolve_endpoint(const std::string& ep);

}  // namespace q72::root_helper
