/*
 * Turns textual tunnel settings into one netlink message that configures a WireGuard device, sends
 * it and translates the kernel's answer. Keys are decoded first, then the peer's attributes are
 * built and nested into the device's, and the result is wrapped as a generic netlink request. Both
 * public functions share this path: one hands back the bytes and throws on bad input, the other
 * carries out the exchange and turns failures into an outcome. Wipe guards clear key-bearing
 * buffers on normal exit and on exceptions alike.
 */
#include "q72_root_helper/wireguard/wg_set_device.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "common/ip_literal.h"
#include "common/text_util.h"
#include "q72_root_helper/wireguard/base64_key.h"

namespace q72::root_helper {
namespace {

constexpr uint32_t SET_DEVICE_SEQUENCE = 2;
constexpr auto SET_DEVICE_TIME_LIMIT = std::chrono::milliseconds(3000);
constexpr size_t SET_DEVICE_RECEIVE_BYTES = 4096;

constexpr const char* KEY_LENGTH_ERROR = "WireGuard anahtar uzunluğu 32 bayt değil.";
constexpr const char* PSK_LENGTH_ERROR = "PresharedKey uzunluğu 32 bayt değil.";
constexpr const char* KERNEL_ERROR_PREFIX = "Netlink WG_CMD_SET_DEVICE hatası: ";
constexpr const char* OTHER_ERROR_PREFIX = "WireGuard Netlink yapılandırma hatası: ";

// Key material is wiped from the buffers we own once the request is gone.
struct Wipe {
  // Being a reference, it needs the guard declared after its string: destructors run in reverse
  // order, so the bytes are cleared while the string still exists.
  std::string& s;
  ~Wipe() { ::explicit_bzero(s.data(), s.size()); }
};

// A key-length problem is the user's own message, not a wrapped failure.
struct KeyLengthError {
  // Not derived from std::exception, so the general handler cannot catch it and put the
  // configuration prefix before the message.
  const char* message;
};

struct DecodedKeys {
  std::string priv, pub, psk;
};

void decode_keys(const WgSetDeviceArgs& a, DecodedKeys& k) {
  // Both keys are decoded before either length is judged.
  k.priv = decode_base64_lenient(trim_view(a.private_key_b64));
  k.pub = decode_base64_lenient(trim_view(a.peer_pub_b64));
  if (k.priv.size() != WG_KEY_LEN || k.pub.size() != WG_KEY_LEN) throw KeyLengthError{KEY_LENGTH_ERROR};
  const std::string_view psk_text = trim_view(a.preshared_key_b64);
  // An empty k.psk means "no preshared key"; the encoder then omits the attribute.
  if (psk_text.empty()) return;
  k.psk = decode_base64_lenient(psk_text);
  if (k.psk.size() != WG_KEY_LEN) throw KeyLengthError{PSK_LENGTH_ERROR};
}

// Lays out the bytes of a sockaddr_in (2 + 2 + 4 + 8 = 16) or a sockaddr_in6 (2 + 2 + 4 + 16 + 4 =
// 28). The port goes in network byte order, while the family stays in host order.
Bytes endpoint_sockaddr(const std::string& ip_text, long long port) {
  const auto ip = parse_ip_address(trim_view(ip_text));
  if (!ip) throw std::invalid_argument("uç nokta bir IPv4/IPv6 adresi değil: " + ip_text);
  if (port < 0 || port > 0xFFFF) throw std::out_of_range("port 0..65535 aralığında değil: " + std::to_string(port));
  Bytes sa;
  put_u16(sa, static_cast<uint16_t>(ip->is_v4() ? AF_INET : AF_INET6));
  put_u16(sa, htons(static_cast<uint16_t>(port)));
  if (ip->is_v4()) {
    sa.append(reinterpret_cast<const char*>(ip->bytes.data()), 4);
    sa.append(8, '\0');
  } else {
    put_u32(sa, 0);  // flow information
    sa.append(reinterpret_cast<const char*>(ip->bytes.data()), 16);
    put_u32(sa, 0);  // scope id
  }
  return sa;
}

Bytes allowed_ips_payload(const std::vector<std::string>& allowed) {
  Bytes all;
  for (size_t idx = 0; idx < allowed.size(); ++idx) {
    const auto net = parse_ip_network(trim_view(allowed[idx]));
    if (!net) throw std::invalid_argument("AllowedIPs girdisi bir ağ değil: " + allowed[idx]);
    Bytes item = nla(WGALLOWEDIP_A_FAMILY, u16_bytes(static_cast<uint16_t>(net->address.is_v4() ? AF_INET : AF_INET6)));
    item += nla(WGALLOWEDIP_A_IPADDR,
                 std::string_view(reinterpret_cast<const char*>(net->address.bytes.data()), net->address.size()));
    item += nla(WGALLOWEDIP_A_CIDR_MASK, Bytes(1, static_cast<char>(net->prefix)));
    all += nla(static_cast<long long>(idx), item, /*nested=*/true);
  }
  return all;
}

Bytes encode_with_keys(const WgSetDeviceArgs& a, const DecodedKeys& k) {
  const Bytes sockaddr = endpoint_sockaddr(a.endpoint_ip, a.endpoint_port);
  const Bytes allowed = allowed_ips_payload(a.allowed_ips);

  if (a.keepalive > 0xFFFF) throw std::out_of_range("PersistentKeepalive 16 bit aralığını aşıyor");
  // Zero turns keepalive off in WireGuard, and negative values are mapped to it: -5 is sent as 0,
  // 25 as 25, while 70000 has already thrown above.
  const uint16_t keepalive = a.keepalive > 0 ? static_cast<uint16_t>(a.keepalive) : 0;
  Bytes peer = nla(WGPEER_A_PUBLIC_KEY, k.pub);
  Wipe wipe_peer{peer};
  if (!k.psk.empty()) peer += nla(WGPEER_A_PRESHARED_KEY, k.psk);
  peer += nla(WGPEER_A_FLAGS, u32_bytes(WGPEER_F_REPLACE_ALLOWEDIPS));
  peer += nla(WGPEER_A_ENDPOINT, sockaddr);
  peer += nla(WGPEER_A_PERSISTENT_KEEPALIVE_INTERVAL, u16_bytes(keepalive));
  peer += nla(WGPEER_A_ALLOWEDIPS, allowed, /*nested=*/true);

  for (char c : a.iface)
    if (static_cast<unsigned char>(c) >= 0x80) throw std::invalid_argument("arayüz adı ASCII değil");
  if (a.fwmark < 0 || a.fwmark > 0xFFFFFFFFLL) throw std::out_of_range("fwmark 32 bit aralığında değil");
  Bytes ifname = a.iface;
  ifname.push_back('\0');

  Bytes dev = nla(WGDEVICE_A_IFNAME, ifname);
  Wipe wipe_dev{dev};
  dev += nla(WGDEVICE_A_PRIVATE_KEY, k.priv);
  dev += nla(WGDEVICE_A_FLAGS, u32_bytes(WGDEVICE_F_REPLACE_PEERS));
  dev += nla(WGDEVICE_A_FWMARK, u32_bytes(static_cast<uint32_t>(a.fwmark)));
  // Type 0 is the index of the only entry in the peer list. This copy and the list around it
  // contain the preshared key too, hence a guard for each.
  Bytes peer_entry = nla(0, peer, /*nested=*/true);
  Wipe wipe_entry{peer_entry};
  Bytes peers = nla(WGDEVICE_A_PEERS, peer_entry, /*nested=*/true);
  Wipe wipe_peers{peers};
  dev += peers;
  // NLM_F_ACK makes the kernel answer a successful request as well; without it the receive would
  // wait for a reply that never comes.
  return genl_request(a.family_id, NLM_F_REQUEST | NLM_F_ACK, SET_DEVICE_SEQUENCE, WG_CMD_SET_DEVICE, dev);
}

WgSetDeviceOutcome read_reply(std::string_view resp) {
  if (resp.size() < NLMSG_HDRLEN + GENL_HDRLEN) return {true, ""};
  if (read_u16(resp, 4) != NLMSG_ERROR) return {true, ""};
  // An acknowledgement is an NLMSG_ERROR message with code 0; failures carry a negated errno, so
  // -19 is looked up as 19. The wider type keeps the negation from overflowing.
  const long long code = read_i32(resp, NLMSG_HDRLEN);
  if (code == 0) return {true, ""};
  return {false, KERNEL_ERROR_PREFIX + system_error_text(-code)};
}

}  // namespace

Bytes encode_set_device_request(const WgSetDeviceArgs& args) {
  DecodedKeys keys;
  // Set up before decoding, so a throw after the private key is decoded still clears it.
  Wipe a{keys.priv}, b{keys.pub}, c{keys.psk};
  try {
    decode_keys(args, keys);
  } catch (const KeyLengthError& e) {
    throw std::invalid_argument(e.message);
  }
  return encode_with_keys(args, keys);
}

WgSetDeviceOutcome wg_netlink_set_device(NetlinkTransport& netlink, const WgSetDeviceArgs& args) {
  try {
    DecodedKeys keys;
    Wipe a{keys.priv}, b{keys.pub}, c{keys.psk};
    try {
      decode_keys(args, keys);
    } catch (const KeyLengthError& e) {
      return {false, e.message};
    }
    Bytes request = encode_with_keys(args, keys);
    Wipe d{request};
    Bytes resp;
    {
      // The inner scope releases the socket before the reply is interpreted.
      auto sk = netlink.open(SET_DEVICE_TIME_LIMIT);
      sk->send(request);
      resp = sk->receive(SET_DEVICE_RECEIVE_BYTES);
    }
    return read_reply(resp);
  } catch (const std::exception& e) {
    return {false, OTHER_ERROR_PREFIX + std::string(e.what())};
  } catch (...) {
    return {false, OTHER_ERROR_PREFIX + std::string("bilinmeyen hata")};
  }
}

}  // namespace q72::root_helper
