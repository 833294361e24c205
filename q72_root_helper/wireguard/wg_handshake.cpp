/*
 * Asks the kernel for one interface's WireGuard state as a netlink dump and boils the reply down
 * to two counters. The request is encoded first, then sent, and datagrams are received until the
 * fold reports the end or a call throws. Each datagram is walked from messages to device
 * attributes to peers, updating one shared set of counters.
 */
#include "q72_root_helper/wireguard/wg_handshake.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "q72_root_helper/wireguard/wg_set_device.h"

namespace q72::root_helper {
namespace {

constexpr uint32_t GET_DEVICE_SEQUENCE = 3;
constexpr auto GET_DEVICE_TIME_LIMIT = std::chrono::milliseconds(2000);
constexpr size_t GET_DEVICE_RECEIVE_BYTES = 8192;

// Keeping the maximum makes the result independent of peer order and of how the dump is split; the
// two values may come from different peers.
void fold_peer(std::string_view peer, HandshakeCounters& seen) {
  for (const NlAttr& a : iter_nlas(peer)) {
    if (a.type == WGPEER_A_LAST_HANDSHAKE_TIME && a.payload.size() >= 8) {
      seen.last_handshake_s = std::max(seen.last_handshake_s, read_i64(a.payload, 0));
    } else if (a.type == WGPEER_A_RX_BYTES && a.payload.size() >= 8) {
      seen.rx_bytes = std::max(seen.rx_bytes, read_u64(a.payload, 0));
    }
  }
}

}  // namespace

Bytes encode_get_device_request(long long family_id, const std::string& iface) {
  for (char c : iface)
    if (static_cast<unsigned char>(c) >= 0x80) throw std::invalid_argument("arayüz adı ASCII değil");
  Bytes name = iface;
  name.push_back('\0');
  return genl_request(family_id, NLM_F_REQUEST | NLM_F_DUMP, GET_DEVICE_SEQUENCE, WG_CMD_GET_DEVICE,
                      nla(WGDEVICE_A_IFNAME, name));
}

bool fold_get_device_datagram(std::string_view pkt, HandshakeCounters& seen) {
  size_t off = 0;
  while (pkt.size() >= NLMSG_HDRLEN && off <= pkt.size() - NLMSG_HDRLEN) {
    const uint32_t mlen = read_u32(pkt, off);
    const uint16_t mtype = read_u16(pkt, off + 4);
    // A length of 0 would leave the walk on the same message forever, and one past the end would
    // reach outside the datagram.
    if (mlen < NLMSG_HDRLEN || mlen > pkt.size() - off) return false;
    if (mtype == NLMSG_ERROR || mtype == NLMSG_DONE) return false;
    if (mlen > NLMSG_HDRLEN + GENL_HDRLEN) {
      const std::string_view attrs = pkt.substr(off + NLMSG_HDRLEN + GENL_HDRLEN, mlen - NLMSG_HDRLEN - GENL_HDRLEN);
      for (const NlAttr& dev : iter_nlas(attrs)) {
        if (dev.type != WGDEVICE_A_PEERS) continue;
        for (const NlAttr& peer : iter_nlas(dev.payload)) fold_peer(peer.payload, seen);
      }
    }
    // Messages are aligned to 4 bytes: a length of 45 advances by 48. The step may overshoot the
    // datagram, which the loop condition catches.
    off += (static_cast<size_t>(mlen) + 3) & ~size_t{3};
  }
  return true;
}

HandshakeCounters wg_netlink_get_handshake(NetlinkTransport& netlink, long long family_id, const std::string& iface) {
  // Stays outside the try, so a bad name or family id reaches the caller instead of passing for
  // "nothing yet".
  const Bytes request = encode_get_device_request(family_id, iface);
  HandshakeCounters seen;
  try {
    auto sk = netlink.open(GET_DEVICE_TIME_LIMIT);
    sk->send(request);
    while (fold_get_device_datagram(sk->receive(GET_DEVICE_RECEIVE_BYTES), seen)) {
    }
  } catch (const std::exception&) {
    // The probe asks again shortly; a failed query only means "nothing yet".
  }
  return seen;
}

}  // namespace q72::root_helper
