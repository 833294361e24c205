#pragma once
// WG_CMD_GET_DEVICE as a dump for one interface: has the peer answered yet?
#include <cstdint>
#include <string>

#include "q72_root_helper/wireguard/netlink_message.h"
#include "q72_root_helper/wireguard/netlink_socket.h"

namespace q72::root_helper {

struct HandshakeCounters {
  int64_t last_handshake_s = 0;  // largest over the peers, never below 0
  uint64_t rx_bytes = 0;         // largest over the peers
};

// The dump request; throws for a family id outside 16 bits or a name that is
// not ASCII, before any socket exists.
Bytes encode_get_device_request(long long family_id, const std::string& iface);

// Folds one received datagram into `seen`; false once the reply is over (a
// done or error message, or a broken message header).
bool fold_get_device_datagram(std::string_view datagram, HandshakeCounters& seen);

// One dump (2 s per socket call, datagrams of at most 8192 bytes). A failure
// of the exchange is never raised: the values read so far come back, 0 and 0
// when nothing was read.
HandshakeCounters wg_netlink_get_handshake(NetlinkTransport& netlink, long long family_id, const std::string& iface);

}  // namespace q72::root_helper
