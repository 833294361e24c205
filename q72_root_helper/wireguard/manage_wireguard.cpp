/*
 * Brings the WireGuard tunnel up or down and reports the outcome together with a log of the steps.
 * Split entries are checked first for either action, and the result of the chosen one then passes
 * through the IPv6 guard. Bringing up reads the profile and checks the routing table before the
 * previous tunnel is removed, then builds the interface and tries endpoints until one passes the
 * probe. Policy routing comes last, so traffic is moved only onto a tunnel that has answered. One
 * log list is passed by reference through all of it.
 */
#include "q72_root_helper/wireguard/manage_wireguard.h"

#include <algorithm>
#include <filesystem>

#include "common/ip_literal.h"
#include "common/text_util.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"
#include "q72_root_helper/wireguard/endpoint_resolve.h"
#include "q72_root_helper/wireguard/genl_family.h"
#include "q72_root_helper/wireguard/policy_routing.h"
#include "q72_root_helper/wireguard/teardown_routing.h"
#include "q72_root_helper/wireguard/tunnel_constants.h"
#include "q72_root_helper/wireguard/tunnel_ipv6_guard.h"
#include "q72_root_helper/wireguard/tunnel_table.h"
#include "q72_root_helper/wireguard/wg_conf.h"
#include "q72_root_helper/wireguard/wg_set_device.h"

namespace q72::root_helper {
namespace {

using Args = std::vector<std::string>;

constexpr const char* FULL_TUNNEL = "0.0.0.0/0";

RootActionResult failed(const std::string& error, const CommandLogs& logs) {
  return failure_result(RESULT_ACTIVE, error, logs);
}

std::string error_or(const CmdResult& r, const char* fallback) { return r.err.empty() ? fallback : r.err; }

bool is_regular_file(const std::string& path) {
  // A NUL would end the path early in the system call, and another file would be tested than the
  // one named.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // With an error code the check returns false for a missing or unreadable path instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The profile's IPv4 entries (those without ":"), in order.
std::vector<std::string> ipv4_addresses(const WireGuardConf& conf) {
  std::vector<std::string> out;
  for (const auto& a : conf.addresses)
    if (a.find(':') == std::string::npos) out.push_back(a);
  return out;
}

// Each entry reaches `ip` as an argument, so it must be an IPv4 address or
// network, not merely lack a colon; the first that is not, else empty.
std::string first_unusable_ipv4(const std::vector<std::string>& v4_addrs) {
  for (const auto& a : v4_addrs)
    if (!validate_ip_or_cidr(a) || !parse_ipv4_strict(a.substr(0, a.find('/')))) return a;
  return {};
}

std::vector<std::string> endpoint_candidates(const WireGuardConf& conf) {
  // The profile's own endpoint always goes first. The built-in ones are added for one known peer
  // key only, since a different server would not answer at them; one equal to the profile's is
  // left out, so it is not probed twice.
  std::vector<std::string> out = {conf.endpoint};
  if (conf.peer_public_key != WARP_OFFICIAL_PUBLIC_KEY) return out;
  for (const char* ep : WARP_CANDIDATE_ENDPOINTS)
    if (std::find(out.begin(), out.end(), ep) == out.end()) out.emplace_back(ep);
  return out;
}

// Only what the helper made goes: the profile is not read on this road, so
// neither its interface name nor its PreDown/PostDown commands (a file the
// user can write, run here as root) come into play.
RootActionResult bring_down(CommandLogs& logs) {
  teardown_wireguard_routing(logs, WG_IFACE);
  RootActionResult r = RootActionResult::object();
  r[RESULT_OK] = true;
  r[RESULT_ACTIVE] = false;
  r[RESULT_LOGS] = logs_to_json(logs);
  return r;
}

// Errors found before the link is made return without touching an earlier tunnel. Once the link
// exists, each failing return tears it down first, so no half-built interface is left behind.
RootActionResult bring_up(const TunnelDeps& deps, const std::string& conf_path, int mtu,
                          const std::vector<std::string>& valid_splits, CommandLogs& logs) {
  const std::string iface = WG_IFACE;
  if (!is_regular_file(conf_path)) return failed("WireGuard yapılandırma dosyası bulunamadı veya normal dosya değil.", logs);

  WireGuardConf conf;
  try {
    conf = parse_wg_conf(conf_path);
  } catch (const WgConfReadError& e) {
    return failed(std::string("WireGuard yapılandırma dosyası okunamadı: ") + e.what(), logs);
  }
  // These three have no fallback. A missing MTU or AllowedIPs gets a default further down, and the
  // preshared key is passed on as it is.
  if (conf.private_key.empty() || conf.peer_public_key.empty() || conf.endpoint.empty())
    return failed("Geçerli WireGuard sunucu anahtarı/uç noktası bulunamadı.", logs);
  const std::vector<std::string> v4_addrs = ipv4_addresses(conf);
  if (v4_addrs.empty()) return failed("WireGuard yapılandırmasında geçerli IPv4 Address tanımlı değil.", logs);
  if (const std::string bad = first_unusable_ipv4(v4_addrs); !bad.empty())
    return failed("Geçersiz WireGuard IPv4 Address: " + bad, logs);
  const std::string wg_ip = trim(v4_addrs.front().substr(0, v4_addrs.front().find('/')));

  // Must come before the probe, which replaces the default route in this table and would take it
  // from whoever else uses it.
  if (const std::string foreign = foreign_tunnel_table_route(iface); !foreign.empty()) {
    const std::string dev = route_device(foreign);
    return failed("Yönlendirme tablosu " + std::string(WG_TABLE_ID) + " başka bir bağlantı tarafından kullanılıyor (" +
                      (dev.empty() ? foreign : dev) +
                      "); o bağlantıyı bozmamak için tünel açılmadı. Önce diğer WireGuard tünelini kapatın.",
                  logs);
  }

  // The family exists only once the module is in; with module autoloading
  // off the lookup alone would never load it.
  run_cmd({"modprobe", "wireguard"});
  long long family_id = 0;
  // Asked for before the teardown, so a kernel without the module leaves an existing tunnel as it
  // was.
  try {
    family_id = get_wireguard_family_id(deps.netlink);
  } catch (const std::exception& e) {
    return failed(std::string("WireGuard çekirdek modülü hatası: ") + e.what(), logs);
  }

  // An interface left from an earlier run has to go first, because adding a link under a name in
  // use fails.
  teardown_wireguard_routing(logs, iface);
  const CmdResult link = run_recorded({"ip", "link", "add", "dev", iface, "type", "wireguard"}, logs);
  // No teardown is needed here: the old interface was cleared just above and the new one was not
  // made.
  if (link.rc != 0) return failed(error_or(link, "q72wg0 arayüzü oluşturulamadı."), logs);

  for (const auto& addr : v4_addrs) {
    const CmdResult r = run_recorded({"ip", "-4", "address", "add", addr, "dev", iface}, logs);
    if (r.rc != 0) {
      teardown_wireguard_routing(logs, iface);
      return failed(error_or(r, "WireGuard IP adresi atanamadı."), logs);
    }
  }

  // The profile's MTU wins over the caller's, and 0 means the profile has none. The clamp works in
  // long long, so an oversized value is brought into range before it is narrowed to int.
  const long long chosen = conf.mtu != 0 ? conf.mtu : mtu;
  const int tunnel_mtu = static_cast<int>(std::clamp<long long>(chosen, TUNNEL_MTU_MIN, TUNNEL_MTU_MAX));
  const CmdResult up =
      run_recorded({"ip", "link", "set", "mtu", std::to_string(tunnel_mtu), "up", "dev", iface}, logs);
  if (up.rc != 0) {
    teardown_wireguard_routing(logs, iface);
    return failed(error_or(up, "q72wg0 açılamadı."), logs);
  }

  // A profile without AllowedIPs is taken to want all IPv4 traffic.
  const std::vector<std::string> allowed_ips =
      conf.allowed_ips.empty() ? std::vector<std::string>{FULL_TUNNEL} : conf.allowed_ips;
  const bool full_tunnel = std::any_of(allowed_ips.begin(), allowed_ips.end(),
                                       [](const std::string& a) { return trim(a) == FULL_TUNNEL; });

  // connected_ep stays empty until a probe succeeds, which is how the code after the loop tells
  // the outcomes apart. last_err is set by resolving and device errors only; if it is empty at the
  // end, the message speaks of a handshake timeout.
  std::string connected_ep, last_err;
  for (const auto& ep_str : endpoint_candidates(conf)) {
    const auto resolved = resolve_endpoint(ep_str);
    if (!resolved) {
      last_err = "Uç nokta çözümlenemedi: " + ep_str;
      continue;
    }
    // Logs and result show the address really used, not the host name from the profile.
    const std::string ep_text = host_port_text(resolved->address, std::to_string(resolved->port));
    const WgSetDeviceOutcome set = wg_netlink_set_device(deps.netlink, {
                                                                            .family_id = family_id,
                                                                            .iface = iface,
                                                                            .private_key_b64 = conf.private_key,
                                                                            .peer_pub_b64 = conf.peer_public_key,
                                                                            .endpoint_ip = resolved->address,
                                                                            .endpoint_port = resolved->port,
                                                                            .allowed_ips = allowed_ips,
                                                                            .keepalive = conf.keepalive,
                                                                            .preshared_key_b64 = conf.preshared_key,
                                                                            .fwmark = WG_FWMARK,
                                                                        });
    logs.push_back({"netlink WG_CMD_SET_DEVICE " + ep_text, set.ok ? 0 : 1, "", set.error});
    // After a refused set-up a probe would say nothing about this endpoint, so the next one is
    // tried.
    if (!set.ok) {
      last_err = set.error;
      continue;
    }
    // An accepted set-up only means the kernel took the settings; whether the peer answers is
    // known after the probe.
    if (probe_tunnel_connectivity(deps.netlink, deps.clock, family_id, iface, wg_ip, full_tunnel)) {
      connected_ep = ep_text;
      logs.push_back({"probe tunnel " + ep_text, 0, "El sıkışma ve veri akışı doğrulandı.", ""});
      break;
    }
    logs.push_back({"probe tunnel " + ep_text, 1, "", "El sıkışma zaman aşımı"});
  }

  // So far only packets from the tunnel's own address were steered into it, by the probe's
  // temporary rule, so giving up here leaves other traffic on its usual path.
  if (connected_ep.empty()) {
    teardown_wireguard_routing(logs, iface);
    return failed("İnternet sağlayıcınız UDP WireGuard portlarını engelliyor veya sunucuya ulaşılamadı; mevcut "
                  "internet bağlantınız korundu. (" +
                      (last_err.empty() ? std::string("El sıkışma zaman aşımı") : last_err) + ")",
                  logs);
  }

  install_wireguard_policy_routing(iface, wg_ip, allowed_ips, valid_splits, logs);

  RootActionResult r = RootActionResult::object();
  r[RESULT_OK] = true;
  r[RESULT_ACTIVE] = true;
  r[RESULT_INTERFACE] = iface;
  // The value after clamping, which may differ from both the profile's and the caller's.
  r[RESULT_MTU] = tunnel_mtu;
  r[RESULT_ENDPOINT] = connected_ep;
  r[RESULT_WG_IP] = wg_ip;
  r[RESULT_LOGS] = logs_to_json(logs);
  return r;
}

}  // namespace

RootActionResult manage_wireguard(const TunnelDeps& deps, const std::string& action, const std::string& conf_path,
                                  int mtu, const std::optional<std::vector<std::string>>& split_ips) {
  CommandLogs logs;
  std::vector<std::string> valid_splits;
  // No list is the same as an empty one, and blank entries are skipped. A single bad entry refuses
  // the whole request before anything is changed, even when the action is to bring the tunnel
  // down.
  for (const auto& raw : split_ips.value_or(std::vector<std::string>{})) {
    const std::string entry = trim(raw);
    if (entry.empty()) continue;
    if (!validate_ip_or_cidr(entry)) return failed("Geçersiz Split Tunnel IP/CIDR: " + entry, logs);
    valid_splits.push_back(entry);
  }
  // Any action other than the "down" word leads to bring_up. The flag tells the guard which of the
  // two was asked for, not whether it succeeded.
  if (action == WG_ACTION_DOWN) return settle_ipv6_guard_after_tunnel(bring_down(logs), false, logs);
  return settle_ipv6_guard_after_tunnel(bring_up(deps, conf_path, mtu, valid_splits, logs), true, logs);
}

RootActionResult manage_wireguard(const std::string& action, const std::string& conf_path, int mtu,
                                  const std::optional<std::vector<std::string>>& split_ips) {
  // Supplies the real kernel socket and the steady clock; the overload above takes both from its
  // caller, so they can be replaced.
  return manage_wireguard(TunnelDeps{kernel_netlink(), steady_monotonic_clock()}, action, conf_path, mtu, split_ips);
}

}  // namespace q72::root_helper
