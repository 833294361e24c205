/*
 * Finds NetworkManager profiles that still carry old DNS or MTU values and builds the commands
 * that set them back; it also clears the desktop proxy. The profile functions work on text alone:
 * a listing gives candidates, a candidate's queried values are parsed, and the two together give a
 * modify command or an empty one. Running nmcli is left to the caller, while the proxy part runs
 * gsettings itself.
 */
#include "engine/sysnet/legacy_cleanup.h"

#include <algorithm>

#include "common/process.h"
#include "common/text_util.h"
#include "engine/sysnet/active_network.h"
#include "engine/sysnet/command_runner.h"
#include "engine/sysnet/host_network.h"

namespace q72 {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::vector<NmProfileLine> legacy_candidate_profiles(std::string_view listing) {
  std::vector<NmProfileLine> out;
  for (const std::string& line : split_lines(listing)) {
    const std::vector<std::string> f = split_nmcli_terse_line(line);
    // Shorter lines are skipped, so the name, type and device read below exist.
    if (f.size() < 3) continue;
    // The MTU property is named after the connection type, so it is chosen here; other types, such
    // as bridges or tunnels, are left alone.
    if (f[1] == "802-11-wireless") {
      out.push_back({f[0], f[1], f[2], "802-11-wireless.mtu"});
    } else if (f[1] == "802-3-ethernet") {
      out.push_back({f[0], f[1], f[2], "802-3-ethernet.mtu"});
    }
  }
  return out;
}

NmProfileValues parse_profile_values(std::string_view output) {
  const std::vector<std::string> lines = split_lines(output);
  // The lines come in the order the properties were asked for: DNS, ignore-auto-dns, MTU. A line
  // that is missing reads as empty instead of running past the end.
  auto line = [&lines](size_t i) { return i < lines.size() ? lines[i] : std::string(); };
  return {trim(line(0)), to_lower_ascii(trim(line(1))), trim(line(2))};
}

bool dns_list_has_legacy_marker(std::string_view dns_list) {
  std::string spaced(dns_list);
  // Commas become spaces so that lists separated either way split alike. Whole addresses are
  // compared, so one that merely contains a marker does not match.
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  for (const std::string& addr : split_whitespace(spaced)) {
    if (contains(LEGACY_DNS_MARKERS, addr)) return true;
  }
  return false;
}

std::vector<std::string> legacy_reset_command(const NmProfileLine& profile, const NmProfileValues& values) {
  // An ignore-auto-dns of "yes" is enough by itself, even when no listed server is a marker.
  const bool dns_dirty = values.ign == "yes" || dns_list_has_legacy_marker(values.dns);
  const bool mtu_dirty = contains(LEGACY_MTU_VALUES, values.mtu);
  // An empty command tells the caller to leave this profile untouched.
  if (!dns_dirty && !mtu_dirty) return {};
  std::vector<std::string> cmd = {"nmcli", "connection", "modify", profile.conn_name};
  if (dns_dirty) cmd.insert(cmd.end(), {"ipv4.ignore-auto-dns", "no", "ipv4.dns", ""});
  // 0 hands the MTU back to NetworkManager's automatic choice. A profile with only a listed MTU
  // gets just this pair, and its DNS stays as it is.
  if (mtu_dirty) cmd.insert(cmd.end(), {profile.mtu_prop, "0"});
  return cmd;
}

void HostNetwork::clear_legacy_system_proxy() {
  if (find_program("gsettings").empty()) return;
  // Mode "none" is what turns the proxy off, and the only command run through the command runner.
  // The quiet ones after it empty the remaining fields, so that a later switch to a manual or
  // automatic proxy does not pick up old values.
  deps_.commands.run("Proxy Temizleme (Başlangıç)", {"gsettings", "set", "org.gnome.system.proxy", "mode", "none"});
  quiet_command({"gsettings", "set", "org.gnome.system.proxy.http", "enabled", "false"});
  quiet_command({"gsettings", "set", "org.gnome.system.proxy.http", "host", ""});
  quiet_command({"gsettings", "set", "org.gnome.system.proxy.http", "port", "0"});
  quiet_command({"gsettings", "set", "org.gnome.system.proxy.https", "host", ""});
  quiet_command({"gsettings", "set", "org.gnome.system.proxy.https", "port", "0"});
  quiet_command({"gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", ""});
}

}  // namespace q72
