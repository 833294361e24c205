#pragma once
// WG_CMD_SET_DEVICE: the interface's private key and firewall mark and
// exactly one peer, replacing every peer it had, in one request.
#include <string>
#include <utility>
#include <vector>

#include "q72_root_helper/wireguard/netlink_message.h"
#include "q72_root_helper/wireguard/netlink_socket.h"

namespace q72::root_helper {

inline constexpr uint8_t WG_CMD_GET_DEVICE = 0;
inline constexpr uint8_t WG_CMD_SET_DEVICE = 1;

inline constexpr uint16_t WGDEVICE_A_IFNAME = 2;
inline constexpr uint16_t WGDEVICE_A_PRIVATE_KEY = 3;
inline constexpr uint16_t WGDEVICE_A_FLAGS = 5;
inline constexpr uint16_t WGDEVICE_A_FWMARK = 7;
inline constexpr uint16_t WGDEVICE_A_PEERS = 8;
inline constexpr uint32_t WGDEVICE_F_REPLACE_PEERS = 1;

inline constexpr uint16_t WGPEER_A_PUBLIC_KEY = 1;
inline constexpr uint16_t WGPEER_A_PRESHARED_KEY = 2;
inline constexpr uint16_t WGPEER_A_FLAGS = 3;
inline constexpr uint16_t WGPEER_A_ENDPOINT = 4;
inline constexpr uint16_t WGPEER_A_PERSISTENT_KEEPALIVE_INTERVAL = 5;
inline constexpr uint16_t WGPEER_A_LAST_HANDSHAKE_TIME = 6;
inline constexpr uint16_t WGPEER_A_RX_BYTES = 7;
inline constexpr uint16_t WGPEER_A_ALLOWEDIPS = 9;
inline constexpr uint32_t WGPEER_F_REPLACE_ALLOWEDIPS = 2;

inline constexpr uint16_t WGALLOWEDIP_A_FAMILY = 1;
inline constexpr uint16_t WGALLOWEDIP_A_IPADDR = 2;
inline constexpr uint16_t WGALLOWEDIP_A_CIDR_MASK = 3;

inline constexpr size_t WG_KEY_LEN = 32;

// Named like the fields the tunnel manager fills in, so a call reads
// `_wg_netlink_set_device(nl, {.family_id = id, .iface = "q72wg0", ...})`.
struct WgSetDeviceArgs {
  long long family_id = 0;
  std::string iface;
  std::string private_key_b64;
  std::string peer_pub_b64;
  std::string endpoint_ip;  // an address literal, never a name
  long long endpoint_port = 0;
  std::vector<std::string> allowed_ips;
  long long keepalive = 25;
  std::string preshared_key_b64;
  long long fwmark = 51820;
};

struct WgSetDeviceOutcome {
  bool ok = false;
  std::string error;  // empty on success, the user's text otherwise
};

// Builds the whole request; throws std::invalid_argument / std::out_of_range
// for input that cannot be encoded (messages never carry a key).
Bytes encode_set_device_request(const WgSetDeviceArgs& args);

// Sends one request (3 s per socket call, one receive of at most 4096 bytes)
// and reads the kernel's answer. Never throws: every failure is a false
// outcome with its text. Keys are checked and every value encoded before a
// socket is opened.
WgSetDeviceOutcome _wg_netlink_set_device(NetlinkTransport& netlink, const WgSetDeviceArgs& args);

}  // namespace q72::root_helper
