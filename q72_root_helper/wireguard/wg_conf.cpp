#include "q72_root_helper/wireguard/wg_conf.h"

#include <sys/stat.h>

#include <limits>
#include <optional>

#include "common/bounded_file_read.h"
#include "common/text_util.h"

namespace q72::root_helper {
namespace {

// Digits only, saturating: a long run cannot wrap into a small number.
std::optional<int64_t> digits_value(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != s.npos) return std::nullopt;
  constexpr auto MAX = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ascii_decimal(s, MAX).value_or(MAX));
}

std::vector<std::string> comma_list(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view piece = trim_view(value.substr(start, comma == value.npos ? value.npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == value.npos) break;
    start = comma + 1;
  }
  return out;
}

void take_line(WireGuardConf& conf, std::string& section, std::string_view line) {
  line = line.substr(0, line.find('#'));
  line = trim_view(line);
  if (line.empty()) return;
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    section = to_lower_ascii(trim_view(line.substr(1, line.size() - 2)));
    return;
  }
  const size_t eq = line.find('=');
  if (eq == line.npos) return;
  const std::string key = to_lower_ascii(trim_view(line.substr(0, eq)));
  const std::string_view value = trim_view(line.substr(eq + 1));

  if (section == "interface") {
    if (key == "privatekey") {
      conf.private_key = std::string(value);
    } else if (key == "address") {
      conf.addresses = comma_list(value);
    } else if (key == "mtu") {
      if (auto v = digits_value(value)) conf.mtu = *v;
    }
  } else if (section == "peer") {
    if (key == "publickey") {
      conf.peer_public_key = std::string(value);
    } else if (key == "presharedkey") {
      conf.preshared_key = std::string(value);
    } else if (key == "endpoint") {
      conf.endpoint = std::string(value);
    } else if (key == "allowedips") {
      conf.allowed_ips = comma_list(value);
    } else if (key == "persistentkeepalive") {
      if (auto v = digits_value(value)) conf.keepalive = *v;
    }
  }
}

std::string read_profile(const std::string& path) {
  // Opened without blocking: a FIFO swapped in after the caller's check must
  // not hang the helper.
  BoundedFileRead r = read_bounded_file(path, WG_CONF_MAX_BYTES);
  if (!r) throw WgConfReadError(bounded_read_failure_text(r, WG_CONF_MAX_BYTES, "normal dosya değil"));
  return std::move(r.data);
}

}  // namespace

WireGuardConf parse_wg_conf_text(std::string_view raw) {
  const std::string text = utf8_drop_invalid(raw);
  WireGuardConf conf;
  std::string section;
  // The profile may come from any editor, so every break a text reader knows
  // counts, not only LF.
  for (std::string_view line : split_text_lines(text)) take_line(conf, section, line);
  return conf;
}

WireGuardConf parse_wg_conf(const std::string& conf_path) {
  // A path with a NUL byte names nothing; passing it on would name a shorter one.
  if (conf_path.empty() || conf_path.find('\0') != std::string::npos) return {};
  struct stat st {};
  if (::stat(conf_path.c_str(), &st) != 0) return {};
  return parse_wg_conf_text(read_profile(conf_path));
}

}  // namespace q72::root_helper
