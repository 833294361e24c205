#pragma once
// WG_CMD_SET_DEVICE: the interface's private key and firewall mark and
// exactly one peer, replacing every peer it had, in one request.
#include <linux/wireguard.h>

#include <string>
#include <utility>
#include <vector>

#include "q72_root_helper/wireguard/netlink_message.h"
#include "q72_root_helper/wireguard/netlink_socket.h"

namespace q72::root_helper {

// Named like the fields the tunnel manager fills in, so a call reads
// `wg_netlink_set_device(nl, {.family_id = id, .iface = "q72wg0", ...})`.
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
WgSetDeviceOutcome wg_netlink_set_device(NetlinkTransport& netlink, const WgSetDeviceArgs& args);

}  // namespace q72::root_helper
