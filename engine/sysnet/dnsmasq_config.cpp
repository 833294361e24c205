#include "common/file_replace.h"
#include "common/process.h"
#include "engine/sysnet/host_network.h"

namespace q72 {
namespace {

// A dnsmasq beside the engine's own resolver: one port above it, forwarding
// to the profile's plain resolvers and answering the exported block list.
std::vector<std::string> dnsmasq_config_lines(const DnsProfile& profile, const std::filesystem::path& hosts_file) {
  return {
      "# Q72 Torvel Yerel DNSmasq Yapılandırması",
      "port=5355",
      "listen-address=127.0.0.1",
      "bind-interfaces",
      "no-resolv",
      "server=" + profile.primary_ip,
      "server=" + profile.secondary_ip,
      "cache-size=4096",
      "addn-hosts=" + hosts_file.string(),
  };
}

}  // namespace

void HostNetwork::write_local_dnsmasq_config() {
  try {
    if (find_program("dnsmasq").empty()) return;
    const DnsProfile& profile = selected_dns_profile();
    const std::filesystem::path hosts = std::filesystem::absolute(deps_.config_dir / DNSMASQ_HOSTS_FILE.filename());
    const char* eol = deps_.platform == Platform::Windows ? "\r\n" : "\n";
    std::string text;
    for (const std::string& line : dnsmasq_config_lines(profile, hosts)) text += line + eol;
    // Replaced whole, so a dnsmasq reading it never sees half a file. The
    // folder is the settings store's: a missing one means no file.
    (void)replace_file_contents(deps_.config_dir / DNSMASQ_CONF_FILE.filename(), text);
  } catch (...) {
  }
}

}  // namespace q72
