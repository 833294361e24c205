#pragma once
// Address and network texts as the tunnel, the helper's checks and the
// split-tunnel list read them: IPv4 only in the strict dotted-quad form, IPv6
// in the RFC 4291 text forms with an optional zone. Nothing here looks a name
// up. One reader for all of them, so what the window lets onto a list is
// exactly what the helper accepts on its command line.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace q72 {

struct IpAddress {
  int family = 0;                    // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};   // network order; IPv4 uses the first 4
  bool is_v4() const;
  size_t size() const { return is_v4() ? 4 : 16; }
};

// Four parts of one to three digits, 0..255, no leading zero.
std::optional<std::array<uint8_t, 4>> parse_ipv4_strict(std::string_view text);
// An IPv4 or IPv6 address literal; a zone ("%eth0", not empty, no second
// "%") is accepted on IPv6 and dropped.
std::optional<IpAddress> parse_ip_address(std::string_view text);

struct IpNetwork {
  IpAddress address;  // host bits cleared
  unsigned prefix = 0;
};

// An address, optionally "/" and a prefix: a length, or for IPv4 a netmask
// or host mask. Host bits below the prefix are cleared, not refused; a bare
// address is a network of full length.
std::optional<IpNetwork> parse_ip_network(std::string_view text);

// "a.b.c.d/len" of an IPv4 network.
std::string ipv4_network_text(const IpNetwork& net);

// One IPv4 or IPv6 address or network, as parse_ip_network reads it, after
// trimming (host bits may be set).
bool validate_ip_or_cidr(std::string_view text);

// A host and its port as people write them: "10.0.0.5:443", and an IPv6
// address in brackets, "[2001:db8::99]:443", so the port stands apart from
// the address's own colons. Anything else (a name, a label) is written as it
// is, followed by ":" and the port.
std::string host_port_text(std::string_view host, std::string_view port);

}  // namespace q72
