#pragma once
// The helper's reader of the tunnel profile (`q72wg0.conf`): the
// [Interface]/[Peer] text the engine writes or imports. It only sorts values
// into their keys; keys, addresses and the endpoint are checked later, where
// they are used.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace q72::root_helper {

struct WireGuardConf {
  std::string private_key;
  std::vector<std::string> addresses;
  int64_t mtu = 0;  // 0: the profile gives no usable MTU
  std::string peer_public_key;
  std::string preshared_key;
  std::string endpoint;
  std::vector<std::string> allowed_ips;
  int64_t keepalive = 25;
};

// The profile could not be read as a text file; what() says why, never what
// the file holds.
class WgConfReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A profile bigger than this is no profile; reading it whole as root would
// only cost memory.
inline constexpr size_t WG_CONF_MAX_BYTES = 1u << 20;

// Parses the file at `conf_path`. An empty path or a path where nothing
// exists gives the defaults; a path that exists but cannot be read as a
// regular file of at most WG_CONF_MAX_BYTES throws WgConfReadError.
WireGuardConf parse_wg_conf(const std::string& conf_path);

// The same rules on text already in memory (bytes that are not UTF-8 are
// dropped).
WireGuardConf parse_wg_conf_text(std::string_view raw);

}  // namespace q72::root_helper
