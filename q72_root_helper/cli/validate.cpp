/*
 * Decides whether an interface name, or an IPv4 or IPv6 address or network, is well formed; the
 * text itself is never changed or handed back. An address is split at its slash, tried as a strict
 * dotted quad and given to inet_pton as IPv6 only if that fails. The family that matched then
 * decides which prefix forms are allowed. No state is kept between calls.
 */
#include "q72_root_helper/cli/validate.h"

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text_util.h"

namespace q72::root_helper {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number of ASCII digits no larger than `max`.
std::optional<unsigned> small_decimal(std::string_view s, unsigned max) {
  if (!all_ascii_digits(s)) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps v from ever wrapping on a long string: with max 255, "2560"
    // stops at 256, before the last digit is read.
    if (v > max) return std::nullopt;
  }
  return v;
}

// Dotted quad: four parts of one to three digits, 0..255, no leading zero.
std::optional<uint32_t> parse_ipv4(std::string_view s) {
  uint32_t value = 0;
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    auto v = small_decimal(part, 255);
    if (!v) return std::nullopt;
    value = (value << 8) | *v;
    if (++parts > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

// Ones from the left, then zeros.
bool is_netmask(uint32_t m) {
  const uint32_t inv = ~m;
  return (inv & (inv + 1)) == 0;
}

bool valid_ipv4_prefix(std::string_view p) {
  // Digits alone are read as a length and nothing else, so "33" fails here without being tried as
  // a mask.
  if (all_ascii_digits(p)) return small_decimal(p, 32).has_value();
  auto mask = parse_ipv4(p);
  if (!mask) return false;
  return is_netmask(*mask) || is_netmask(~*mask);
}

bool valid_ipv6_address(std::string_view s) {
  const size_t pct = s.find('%');
  // inet_pton knows no zone, so it is cut off first.
  if (pct != std::string_view::npos) {
    const std::string_view zone = s.substr(pct + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
    s = s.substr(0, pct);
  }
  if (s.empty() || s.size() > 45) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  in6_addr addr{};
  return ::inet_pton(AF_INET6, std::string(s).c_str(), &addr) == 1;
}

}  // namespace

bool _validate_iface(const std::string& iface) {
  if (iface.empty()) return false;
  const std::string_view name = trim_view(iface);
  if (name.empty() || name.size() > 15) return false;
  if (!is_ascii_alnum(name[0])) return false;
  for (char c : name.substr(1))
    if (!is_ascii_alnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

bool _validate_ip_or_cidr(const std::string& val) {
  const std::string_view text = trim_view(val);
  if (text.empty()) return false;
  const size_t slash = text.find('/');
  std::string_view addr = text;
  std::optional<std::string_view> prefix;
  if (slash != std::string_view::npos) {
    addr = text.substr(0, slash);
    prefix = text.substr(slash + 1);
    if (prefix->find('/') != std::string_view::npos) return false;
  }
  if (parse_ipv4(addr)) return !prefix || valid_ipv4_prefix(*prefix);
  if (valid_ipv6_address(addr)) return !prefix || small_decimal(*prefix, 128).has_value();
  return false;
}

}  // namespace q72::root_helper
