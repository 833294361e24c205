/*
 * Looks up a generic-netlink family's number by its name in one request and one reply. Encoding
 * and reading work on bytes alone; only get_genl_family_id touches the transport, through a socket
 * opened for that single exchange.
 */
#include "q72_root_helper/wireguard/genl_family.h"

#include <chrono>

namespace q72::root_helper {
namespace {

constexpr uint32_t LOOKUP_SEQUENCE = 1;
constexpr auto LOOKUP_TIME_LIMIT = std::chrono::milliseconds(3000);
constexpr size_t LOOKUP_RECEIVE_BYTES = 4096;

}  // namespace

Bytes encode_family_lookup(const std::string& name) {
  Bytes payload = name;
  // The name travels as a C string, and the attribute's length counts its NUL.
  payload.push_back('\0');
  return genl_request(GENL_ID_CTRL, NLM_F_REQUEST, LOOKUP_SEQUENCE, CTRL_CMD_GETFAMILY,
                      nla(CTRL_ATTR_FAMILY_NAME, payload));
}

uint16_t read_family_reply(std::string_view resp, const std::string& name) {
  // Both headers take 16 + 4 = 20 bytes, so the type at offset 4 and the four-byte error code at
  // offset 16 can be read without a further check.
  if (resp.size() < NLMSG_HDRLEN + GENL_HDRLEN) throw NetlinkError("Netlink GETFAMILY yanıtı geçersiz.");
  if (read_u16(resp, 4) == NLMSG_ERROR) {
    // The kernel sends errno negated: -2 is turned back into 2, ENOENT.
    const long long code = read_i32(resp, NLMSG_HDRLEN);
    // Even an acknowledgement is a failure here: a lookup answers with data.
    if (code < 0) throw NetlinkError::from_errno(-code);
    throw NetlinkError("Netlink hatası", -code);
  }
  for (const NlAttr& a : iter_nlas(resp.substr(NLMSG_HDRLEN + GENL_HDRLEN)))
    if (a.type == CTRL_ATTR_FAMILY_ID && a.payload.size() >= 2) return read_u16(a.payload, 0);
  throw NetlinkError("Çekirdekte '" + name + "' Netlink ailesi bulunamadı.");
}

uint16_t get_genl_family_id(NetlinkTransport& netlink, const std::string& name) {
  const Bytes request = encode_family_lookup(name);
  Bytes resp;
  {
    auto sk = netlink.open(LOOKUP_TIME_LIMIT);
    sk->send(request);
    resp = sk->receive(LOOKUP_RECEIVE_BYTES);
  }  // the socket is gone before the reply is read
  return read_family_reply(resp, name);
}

uint16_t get_wireguard_family_id(NetlinkTransport& netlink) { return get_genl_family_id(netlink, WG_GENL_NAME); }

}  // namespace q72::root_helper
