/*
 * Reads address and network literals into bytes and writes them back as text. parse_ip_network
 * splits off the prefix and hands the rest to parse_ip_address, which tries strict IPv4 first and
 * leaves IPv6 to inet_pton. A failed step returns an empty optional that its caller passes on.
 */
#include "common/ip_literal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "common/text_util.h"

namespace q72 {
namespace {

std::optional<unsigned> decimal_at_most(std::string_view s, unsigned max) {
  const auto v = ascii_decimal(s, max);
  if (!v) return std::nullopt;
  return static_cast<unsigned>(*v);
}

// Length of the leading ones of a mask, when it is ones then zeros.
std::optional<unsigned> mask_length(uint32_t m) {
  const uint32_t inv = ~m;
  if ((inv & (inv + 1)) != 0) return std::nullopt;
  unsigned n = 0;
  while (n < 32 && (m & (0x80000000u >> n))) ++n;
  return n;
}

uint32_t v4_value(const IpAddress& a) {
  return (uint32_t{a.bytes[0]} << 24) | (uint32_t{a.bytes[1]} << 16) | (uint32_t{a.bytes[2]} << 8) | a.bytes[3];
}

}  // namespace

bool IpAddress::is_v4() const { return family == AF_INET; }

std::optional<std::array<uint8_t, 4>> parse_ipv4_strict(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t part = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view piece = s.substr(start, dot == s.npos ? s.npos : dot - start);
    // The part check stands before the store below, so a fifth piece is refused instead of written
    // past the array.
    if (part >= 4 || piece.size() > 3 || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    const auto v = decimal_at_most(piece, 255);
    if (!v) return std::nullopt;
    out[part++] = static_cast<uint8_t>(*v);
    if (dot == s.npos) break;
    start = dot + 1;
  }
  if (part != 4) return std::nullopt;
  return out;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  IpAddress a;
  if (auto v4 = parse_ipv4_strict(text)) {
    a.family = AF_INET;
    std::memcpy(a.bytes.data(), v4->data(), 4);
    return a;
  }
  const size_t pct = text.find('%');
  if (pct != text.npos) {
    const std::string_view zone = text.substr(pct + 1);
    if (zone.empty() || zone.find('%') != zone.npos) return std::nullopt;
    text = text.substr(0, pct);
  }
  // inet_pton reads a C string: an embedded NUL must not shorten the text.
  if (text.empty() || text.size() > 45 || text.find('\0') != text.npos) return std::nullopt;
  in6_addr addr{};
  if (::inet_pton(AF_INET6, std::string(text).c_str(), &addr) != 1) return std::nullopt;
  a.family = AF_INET6;
  std::memcpy(a.bytes.data(), &addr, 16);
  return a;
}

std::optional<IpNetwork> parse_ip_network(std::string_view text) {
  const size_t slash = text.find('/');
  auto addr = parse_ip_address(text.substr(0, slash));
  if (!addr) return std::nullopt;
  const unsigned full = addr->is_v4() ? 32 : 128;
  IpNetwork net{*addr, full};
  if (slash != text.npos) {
    const std::string_view p = text.substr(slash + 1);
    if (auto len = decimal_at_most(p, full)) {
      net.prefix = *len;
    } else if (addr->is_v4()) {
      const auto m = parse_ipv4_strict(p);
      if (!m) return std::nullopt;
      IpAddress mask{AF_INET, {}};
      std::memcpy(mask.bytes.data(), m->data(), 4);
      auto len_mask = mask_length(v4_value(mask));
      if (!len_mask) len_mask = mask_length(~v4_value(mask));  // a host mask, 0.0.0.255
      if (!len_mask) return std::nullopt;
      net.prefix = *len_mask;
    } else {
      return std::nullopt;
    }
  }
  for (unsigned bit = net.prefix; bit < full; ++bit)
    net.address.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  return net;
}

std::string ipv4_network_text(const IpNetwork& net) {
  const auto& b = net.address.bytes;
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]) +
         "/" + std::to_string(net.prefix);
}

bool validate_ip_or_cidr(std::string_view text) { return parse_ip_network(trim_view(text)).has_value(); }

// The host is written as given, so a zone stays inside the brackets; a text with a colon that does
// not parse gets none.
std::string host_port_text(std::string_view host, std::string_view port) {
  // With a colon of its own, an address is an IPv6 one.
  const bool v6 = host.find(':') != std::string_view::npos && parse_ip_address(host);
  std::string text = v6 ? "[" + std::string(host) + "]" : std::string(host);
  return text.append(":").append(port);
}

}  // namespace q72
