#pragma once
// A blocking lookup of one host name's IPv4 address over DNS-over-HTTPS, for
// worker threads that must dial a service before the engine's own resolver
// can be trusted (the WARP registration). The pieces that need no network
// are free functions so they can be checked on their own.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace q72 {

// Asked in this order, each on port 443 with the path "/dns-query".
inline constexpr std::array<const char*, 3> DOH_LOOKUP_RESOLVERS = {"1.1.1.1", "9.9.9.9", "1.0.0.1"};
// The whole exchange with one resolver, from connecting (TCP and TLS) to
// the answer's last byte.
inline constexpr long DOH_LOOKUP_WAIT_S = 4;
// A DNS message never exceeds this; a longer body is no answer.
inline constexpr std::size_t DOH_LOOKUP_MAX_BODY = 65535;

// The A/IN query for `hostname` (ID 0x5454, recursion desired). Dots at
// either end are dropped and empty labels skipped, so "a..b." asks for "a.b"
// and a name of dots only asks for the root. Throws std::invalid_argument for
// a label with a byte outside ASCII and std::length_error for a label longer
// than 255 bytes, before anything is sent.
std::string build_doh_lookup_query(std::string_view hostname);

// The first A record with 4 data bytes in the answer section of `body`, as
// dotted-quad text; no value when the scan runs out. Exactly one question is
// assumed; owner names, classes and the header's flags are not looked at, so
// a CNAME chain is stepped over to its first address.
std::optional<std::string> first_a_record_address(std::string_view body);

}  // namespace q72
