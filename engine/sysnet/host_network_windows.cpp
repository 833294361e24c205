// The host's network settings on Windows, through netsh and ipconfig on the
// active adapter. There is no DNS guard, tunnel helper or NetworkManager
// here: the adapter's own DNS servers carry the profile.
#include <utility>

#include "engine/sysnet/host_network.h"

namespace q72 {
namespace {

const char* const WINDOWS_RESET_TEXT =
    "Windows ağ ve DNS ayarları başarıyla sıfırlandı!\n"
    "• Ağ arayüzü MTU (1500) ve DNS ayarları orijinal DHCP değerlerine döndürüldü.\n"
    "• Sistem DNS önbelleği (ipconfig /flushdns) temizlendi.";

// Each operation looks up the active connection afresh and builds its netsh lines from that name,
// so a change of adapter between two calls is followed. Nothing is kept between calls beyond what
// the base class holds.
class WindowsHostNetwork final : public HostNetwork {
 public:
  explicit WindowsHostNetwork(Deps deps) : HostNetwork(std::move(deps)) {}

  ActiveNetworkInfo active_network_info() override {
    const auto out = quiet_command_output({"netsh", "interface", "ipv4", "show", "interfaces"});
    // Without any output to parse, the fixed fallback stands in for the active connection.
    return out ? active_network_from_netsh(*out) : WINDOWS_NETWORK_FALLBACK;
  }

  void cleanup_legacy_nmcli_dns_mtu() override {}

  // Nothing here runs through the helper, so nothing can have been refused.
  std::vector<ResetHelperStep> reset_helper_steps(bool, bool) override { return {}; }

  // Unlike restore_host_dns, this also resets the MTU, since an apply stores its value
  // persistently and it would otherwise outlive the reset. The cache flush is outside the
  // condition because it needs no connection name and is useful even when none was found.
  void reset_host_dns() override {
    const std::string conn = active_network_info().conn_name;
    if (!conn.empty()) {
      deps_.commands.run("Acil Sıfırlama: Otomatik DHCP DNS",
                         {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "source=dhcp"});
      deps_.commands.run("Acil Sıfırlama: MTU Varsayılan (1500)",
                         {"netsh", "interface", "ipv4", "set", "subinterface", conn, "mtu=1500", "store=persistent"});
    }
    deps_.commands.run("Acil Sıfırlama: DNS Flush", {"ipconfig", "/flushdns"});
  }

  // Nothing is left for a last step: the Windows part of the reset is done entirely in
  // reset_host_dns.
  std::optional<ResetHelperStep> final_reset_step(bool) override { return std::nullopt; }

  std::string reset_done_text() const override { return WINDOWS_RESET_TEXT; }

 protected:
  // Runs the MTU, primary DNS, secondary DNS and cache flush in that order, and goes on after a
  // failed command. The MTU and secondary DNS outcomes are not part of the result.
  ActionResult apply_profile(const DnsProfile& profile, const std::string& mtu_text) override {
    const std::string conn = active_network_info().conn_name;
    if (conn.empty()) return {false, "Aktif bir ağ bağlantısı bulunamadı."};
    // An mtu_text of "1420" becomes "mtu=1420"; store=persistent keeps the value over a restart.
    deps_.commands.run("MTU Optimizasyonu (" + mtu_text + ")",
                       {"netsh", "interface", "ipv4", "set", "subinterface", conn, "mtu=" + mtu_text,
                        "store=persistent"});
    // "set ... static" replaces the adapter's server list, so the secondary can only be added
    // after it. The record is kept for the result below.
    const CommandExecLog primary = deps_.commands.run(
        "Birincil DNS Atama (" + profile.primary_ip + ")",
        {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "static", profile.primary_ip, "primary"});
    deps_.commands.run("İkincil DNS Atama (" + profile.secondary_ip + ")",
                       {"netsh", "interface", "ipv4", "add", "dnsservers", "name=" + conn, profile.secondary_ip,
                        "index=2"});
    // Flushed after the servers have changed, so answers cached from the previous ones are not
    // served on.
    deps_.commands.run("DNS Önbellek Temizleme", {"ipconfig", "/flushdns"});
    ActionResult r;
    r.ok = primary.returncode == 0;
    if (r.ok) {
      r.message = "MTU=" + mtu_text + " ve DNS (" + profile.primary_ip + " " + profile.secondary_ip + ") '" + conn +
                  "' arayüzüne uygulandı.";
    } else {
      // netsh may leave the error stream empty, so the standard output is then shown as the
      // reason.
      r.message = "Ağ ayarları uygulanırken yönetici yetkisi gerekebilir: " +
                  (primary.stderr_text.empty() ? primary.stdout_text : primary.stderr_text);
    }
    // Listeners are told whether or not the primary DNS command succeeded, as the other commands
    // may have changed the host.
    deps_.listeners.notify();
    return r;
  }

  // Gives back the DHCP servers only and leaves the adapter's MTU as it is. Without a connection
  // name no command is run.
  ActionResult restore_host_dns() override {
    const std::string conn = active_network_info().conn_name;
    if (conn.empty()) return {false, "Aktif ağ bağlantısı bulunamadı."};
    deps_.commands.run("Otomatik DNS Geri Yükleme",
                       {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "source=dhcp"});
    deps_.commands.run("DNS Önbellek Temizleme", {"ipconfig", "/flushdns"});
    return {true, "Ağ DNS ayarları otomatik (DHCP) moduna döndürüldü."};
  }

  // ipconfig /flushdns is a visible step of the settings changes themselves.
  void flush_host_dns_cache() override {}
};

}  // namespace

std::unique_ptr<HostNetwork> make_windows_host_network(HostNetwork::Deps deps) {
  return std::make_unique<WindowsHostNetwork>(std::move(deps));
}

}  // namespace q72
