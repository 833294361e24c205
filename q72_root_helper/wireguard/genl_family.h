#pragma once
// Asks the kernel's generic-netlink controller for the number it gave a
// family. The number is asked again for every tunnel action, never kept.
#include <linux/genetlink.h>
#include <linux/wireguard.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "q72_root_helper/wireguard/netlink_message.h"
#include "q72_root_helper/wireguard/netlink_socket.h"

namespace q72::root_helper {

// CTRL_CMD_GETFAMILY for `name`, sequence 1, no acknowledgement asked.
Bytes encode_family_lookup(const std::string& name);

// The id from a controller reply; throws NetlinkError when the reply is too
// short, is a netlink error, or holds no usable id attribute.
uint16_t read_family_reply(std::string_view resp, const std::string& name);

// One request, one receive of at most 4096 bytes, 3 s per socket call.
// Throws NetlinkError for every failure.
uint16_t get_genl_family_id(NetlinkTransport& netlink, const std::string& name);
uint16_t get_wireguard_family_id(NetlinkTransport& netlink = kernel_netlink());

}  // namespace q72::root_helper
