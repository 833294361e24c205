/*
 * Holds the text side of the tunnel profile: building it from lines, describing it for display and
 * checking keys and imports. Everything works on strings in memory, with no file access. The
 * description reads "key = value" lines without regard to their section, while the import check
 * merely looks for words anywhere in the text.
 */
#include "engine/vpn/wireguard_profile.h"

#include <algorithm>

#include "common/text_util.h"

namespace q72 {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const std::vector<std::string>& wireguard_template_lines() {
  static const std::vector<std::string> lines = {
      "# Q72 Torvel WireGuard Yapılandırma Dosyası",
      "[Interface]",
      "Address = 10.72.0.2/24",
      "MTU = 1420",
      "DNS = 1.1.1.1, 9.9.9.9",
  };
  return lines;
}

std::vector<std::string_view> split_profile_lines(std::string_view text) { return split_text_lines(text); }

// An empty list gives an empty text; "a" and "b" with "\n" give "a\nb\n".
std::string join_profile_lines(const std::vector<std::string>& lines, std::string_view eol) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += eol;
  }
  return out;
}

WireGuardProfileInfo describe_wireguard_profile(std::string_view text, int current_mtu) {
  WireGuardProfileInfo info;
  // Set first, so the early return for an unusable profile still carries the MTU in force.
  info.mtu = std::to_string(current_mtu);

  bool has_priv = false, has_pub = false;
  std::string ep, addr, mtu_s;
  for (std::string_view line : split_profile_lines(text)) {
    // A comment is cut off before the split. Only the first "=" separates key from value, so the
    // padding at the end of a Base64 key stays in the value.
    line = trim_view(line.substr(0, line.find('#')));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = to_lower_ascii(trim_view(line.substr(0, eq)));
    const std::string_view value = trim_view(line.substr(eq + 1));
    // A looser test than is_wireguard_key_b64: only the length counts. For the other keys a later
    // usable line overrides an earlier one, and an empty value leaves the earlier one standing.
    if (key == "privatekey" && value.size() >= 40) {
      has_priv = true;
    } else if (key == "publickey" && value.size() >= 40) {
      has_pub = true;
    } else if (key == "endpoint" && !value.empty()) {
      ep = value;
    } else if (key == "address" && !value.empty()) {
      addr = value;
    } else if (key == "mtu" && all_digits(value)) {
      mtu_s = value;
    }
  }
  if (!has_priv || !has_pub || ep.empty() || addr.empty()) return info;

  // Case matters: only the provisioning's own header comment, or the
  // service's key, marks a WARP profile.
  const bool is_warp = text.find(WARP_PEER_PUBLIC_KEY) != std::string_view::npos ||
                       text.find("Cloudflare WARP") != std::string_view::npos;
  info.valid = "1";
  info.kind = is_warp ? WG_KIND_WARP : WG_KIND_CUSTOM;
  info.endpoint = ep;
  info.address = trim(std::string_view(addr).substr(0, addr.find(',')));
  info.mtu = mtu_s.empty() ? "1280" : mtu_s;
  return info;
}

bool passes_profile_word_check(std::string_view text) {
  const std::string low = to_lower_ascii(text);
  for (const char* word : {"privatekey", "publickey", "endpoint", "address"}) {
    if (low.find(word) == std::string::npos) return false;
  }
  return true;
}

bool is_wireguard_key_b64(std::string_view text) {
  // The size is tested first, which makes the two fixed indexes valid.
  if (text.size() != 44 || text[43] != '=' || text[42] == '=') return false;
  for (size_t i = 0; i < 43; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  // 32 bytes leave two bits of the last character unused; a canonical key has
  // them clear (its last character is one of A, E, I, ... every fourth).
  static const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 42 characters carry 252 bits, so the 43rd supplies only four of its six. "o" has index 40 and
  // passes; "p", index 41, has a spare bit set and fails. The loop above ensures that find
  // succeeds.
  return alphabet.find(text[42]) % 4 == 0;
}

std::string printable_arg(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, blanking
    // the UTF-8 letters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace q72
