/*
 * Turns "host:port" text into an address and a numeric port. The text is split, the port read, and
 * then the host is either returned as a literal or looked up by name; a step that fails ends the
 * whole in nullopt.
 */
#include "q72_root_helper/wireguard/endpoint_resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string_view>

#include "common/ip_literal.h"
#include "common/text_util.h"

namespace q72::root_helper {
namespace {

std::optional<uint32_t> port_value(std::string_view s) {
  const auto v = ascii_decimal(s, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<std::string> first_ipv4_of(const std::string& host, uint32_t port) {
  // A NUL inside the name would make the resolver look up a shorter one.
  if (host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  if (!found || !found->ai_addr || found->ai_family != AF_INET) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<ResolvedEndpoint> resolve_endpoint(const std::string& ep) {
  const std::string_view s = trim_view(ep);
  if (s.empty()) return std::nullopt;

  std::string_view host, port_s;
  // In "[2001:db8::1]:51820" the "]:" is at 12, so the host is the 11 characters after the
  // bracket.
  const size_t close = s.find("]:");
  if (s.front() == '[' && close != s.npos) {
    host = s.substr(1, close - 1);
    port_s = s.substr(close + 2);
  } else {
    // The last colon splits, so an unbracketed "2001:db8::1:51820" still gives port 51820.
    const size_t colon = s.rfind(':');
    if (colon == s.npos) return std::nullopt;
    host = s.substr(0, colon);
    port_s = s.substr(colon + 1);
  }
  const auto port = port_value(port_s);
  if (!port) return std::nullopt;

  // IPv6 can only come through here, as the lookup below asks for IPv4 alone.
  if (parse_ip_address(host)) return ResolvedEndpoint{std::string(host), *port};
  auto ip = first_ipv4_of(std::string(host), *port);
  if (!ip) return std::nullopt;
  return ResolvedEndpoint{*ip, *port};
}

}  // namespace q72::root_helper
