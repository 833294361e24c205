#pragma once
// Reading a WARP registration reply into the values of a tunnel profile. The
// reply is outside input: every value that becomes a profile line is checked
// for its plain form first.
#include <string>
#include <string_view>
#include <vector>

namespace q72 {

inline constexpr size_t WARP_ERROR_EXCERPT_CHARS = 180;
inline constexpr const char* WARP_DEFAULT_ADDRESS = "172.16.0.2";
inline constexpr const char* WARP_DEFAULT_ENDPOINT = "162.159.192.1:500";

// What the profile takes from an account.
struct WarpAccount {
  std::string address;          // IPv4, no prefix
  std::string peer_public_key;  // Base64
  std::string endpoint;         // host:port
};

// Reads a 200/201 reply body (UTF-8, invalid bytes already dropped). Absent
// or empty values take the defaults. Throws std::runtime_error for a body
// that is not the API's shape, and for values that cannot stand in a
// profile: an address that is no IPv4 address, a peer key that is no
// WireGuard key, an endpoint that is no host:port.
WarpAccount parse_warp_reply(std::string_view body);

// The twelve lines of the WARP profile, without line ends.
std::vector<std::string> warp_profile_lines(const std::string& private_key_b64, const WarpAccount& account);

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, size_t n);

}  // namespace q72
