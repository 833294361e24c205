/*
 * Turns the JSON text of a registration reply into a WarpAccount, and an account into the lines of
 * a profile. parse_warp_reply walks down the nested objects, fills gaps with the defaults and only
 * then checks the three results, so defaults and received values pass the same tests.
 * warp_profile_lines checks nothing itself and relies on that having happened. Malformed replies
 * end in std::runtime_error, never in a half-filled account.
 */
#include "engine/vpn/warp_reply.h"

#include <stdexcept>

#include "common/ip_literal.h"
#include "engine/core/config_manager.h"
#include "engine/core/json_values.h"
#include "engine/vpn/wireguard_profile.h"

namespace q72 {
namespace {

// A member the reply may leave out: absent is an empty object, present must
// be an object (null included is a malformed reply).
const Json& object_member(const Json& obj, const char* key, const char* where) {
  // Static because a reference to it is returned. It also lets lookups chain: without "config",
  // the search for "interface" and then "addresses" runs on empty objects and ends at the default
  // address.
  static const Json empty = Json::object();
  auto it = obj.find(key);
  if (it == obj.end()) return empty;
  if (!it->is_object()) throw std::runtime_error(std::string("yanıtta '") + where + "' bir nesne değil");
  return *it;
}

// The fallback also replaces a present value that json_truth rejects. Other non-strings are taken
// as their JSON text, so a peer key given as the number 5 becomes "5" and fails the key check
// later. The replace handler keeps dump from throwing on invalid UTF-8.
std::string leaf_or(const Json& obj, const char* key, const char* fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || !json_truth(*it)) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_ipv4(const std::string& s) { return parse_ipv4_strict(s).has_value(); }

bool is_ipv6(const std::string& s) {
  // No zone: it means nothing in an address a remote service hands out.
  const auto a = parse_ip_address(s);
  return a && !a->is_v4() && s.find('%') == std::string::npos;
}

// `label` counts the characters of the current label. It is 0 at the start and after a dot, which
// is how an empty label or a leading hyphen is noticed; testing it first also keeps s[i - 1] in
// range. One trailing dot passes.
bool is_host_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (label == 0 || s[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
  }
  return s.back() != '-';
}

// host:port, host an IPv4 address, a bracketed IPv6 address or a DNS name,
// port 1 to 65535.
bool is_endpoint(const std::string& ep) {
  // The last colon separates the port, so "[2606:4700::1]:2408" splits into "[2606:4700::1]" and
  // "2408". An IPv6 address without brackets fails, since no host name may contain a colon.
  const size_t colon = ep.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = ep.substr(0, colon), port = ep.substr(colon + 1);
  // At most five digits reach std::stoi, so it cannot overflow; "99999" converts and is then
  // refused by the range test.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const int p = std::stoi(port);
  if (p < 1 || p > 65535) return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return is_ipv6(host.substr(1, host.size() - 2));
  return is_ipv4(host) || is_host_name(host);
}

}  // namespace

WarpAccount parse_warp_reply(std::string_view body) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("yanıt JSON olarak okunamadı: ") + e.what());
  }
  if (!doc.is_object()) throw std::runtime_error("yanıt bir JSON nesnesi değil");

  const Json& config = object_member(doc, "config", "config");
  const Json& iface = object_member(config, "interface", "interface");
  const Json& addresses = object_member(iface, "addresses", "addresses");
  WarpAccount acc;
  acc.address = leaf_or(addresses, "v4", WARP_DEFAULT_ADDRESS);
  acc.address = acc.address.substr(0, acc.address.find('/'));

  acc.peer_public_key = WARP_PEER_PUBLIC_KEY;
  acc.endpoint = WARP_DEFAULT_ENDPOINT;
  auto peers = config.find("peers");
  if (peers != config.end() && json_truth(*peers)) {
    if (!peers->is_array()) throw std::runtime_error("yanıtta 'peers' bir liste değil");
    // Only the first peer counts; further entries are ignored, whatever they hold.
    const Json& peer = peers->front();
    if (!peer.is_object()) throw std::runtime_error("yanıttaki ilk eş bir nesne değil");
    acc.peer_public_key = leaf_or(peer, "public_key", WARP_PEER_PUBLIC_KEY);
    acc.endpoint = leaf_or(object_member(peer, "endpoint", "endpoint"), "v4", WARP_DEFAULT_ENDPOINT);
  }
  if (acc.endpoint.ends_with(":0") || acc.endpoint.find(':') == std::string::npos) acc.endpoint = WARP_DEFAULT_ENDPOINT;

  // These values become lines of the profile: a line break or a "#" in them
  // would add or hide keys, so each must have its plain form.
  if (!is_ipv4(acc.address)) throw std::runtime_error("yanıttaki tünel adresi geçersiz");
  if (!is_wireguard_key_b64(acc.peer_public_key)) throw std::runtime_error("yanıttaki sunucu anahtarı geçersiz");
  if (!is_endpoint(acc.endpoint)) throw std::runtime_error("yanıttaki uç nokta geçersiz");
  return acc;
}

std::vector<std::string> warp_profile_lines(const std::string& private_key_b64, const WarpAccount& account) {
  return {
      "# Q72 Torvel WireGuard Yapılandırma Dosyası (Cloudflare WARP)",
      "[Interface]",
      "PrivateKey = " + private_key_b64,
      "Address = " + account.address + "/32",
      "MTU = 1280",
      "DNS = 1.1.1.1, 9.9.9.9",
      "",
      "[Peer]",
      "PublicKey = " + account.peer_public_key,
      "AllowedIPs = 0.0.0.0/0",
      "Endpoint = " + account.endpoint,
      "PersistentKeepalive = 25",
  };
}

std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character, so a cut never splits one: 0xC5 starts two
    // bytes, 0xE2 three. A sequence broken off at the end can push `i` past the text, hence the
    // std::min below.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace q72
