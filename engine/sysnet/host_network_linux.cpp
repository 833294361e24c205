// The host's network settings on Linux: the tunnel carries the DNS profile
// and the MTU, so the host's own link is left as it is; NetworkManager
// profiles older versions changed are set back, and systemd-resolved's cache
// is flushed where it runs.
#include <filesystem>
#include <utility>

#include "common/process.h"
#include "engine/sysnet/host_network.h"
#include "engine/sysnet/legacy_cleanup.h"

namespace q72 {
namespace {

const char* const LINUX_RESET_TEXT =
    "Ağ ve DNS ayarları başarıyla sıfırlandı!\n"
    "• Sistem Proxy'si (gsettings) 'none' yapıldı.\n"
    "• WireGuard tüneli, Kill Switch ve DNS yönlendirmeleri temizlendi.\n"
    "• Ağ profilleri orijinal DHCP değerlerine döndürüldü ve önbellek temizlendi.";

class LinuxHostNetwork final : public HostNetwork {
 public:
  explicit LinuxHostNetwork(Deps deps) : HostNetwork(std::move(deps)) {}

  ActiveNetworkInfo active_network_info() override {
    const auto out =
        quiet_command_output({"nmcli", "-t", "-f", "NAME,TYPE,DEVICE", "connection", "show", "--active"});
    return out ? active_network_from_nmcli(*out) : LINUX_NETWORK_FALLBACK;
  }

  void cleanup_legacy_nmcli_dns_mtu() override {
    if (find_program("nmcli").empty()) return;
    const auto listing = quiet_command_output({"nmcli", "-t", "-f", "NAME,TYPE,DEVICE", "connection", "show"});
    if (!listing) return;
    for (const NmProfileLine& p : legacy_candidate_profiles(*listing)) {
      const auto read = quiet_command_output(
          {"nmcli", "-g", "ipv4.dns,ipv4.ignore-auto-dns," + p.mtu_prop, "connection", "show", p.conn_name});
      if (!read) continue;
      const std::vector<std::string> mod_cmd = legacy_reset_command(p, parse_profile_values(*read));
      if (mod_cmd.empty()) continue;
      deps_.commands.run("Eski Ağ Kalıntısı Temizle (" + p.conn_name + ")", mod_cmd);
      // An inactive profile has no device to reapply to. The modify's outcome
      // is not looked at: a profile still dirty is simply tried again next time.
      if (!p.dev_name.empty()) {
        deps_.commands.run("Ağ Profilini Yenile (" + p.dev_name + ")", {"nmcli", "device", "reapply", p.dev_name});
      }
    }
  }

  std::vector<ResetHelperStep> reset_helper_steps(bool engine_is_root, bool tunnel_believed_up) override {
    // A root engine removes everything with the helper's full reset, last.
    if (engine_is_root) return {};
    std::error_code ec;
    const bool tunnel_up = tunnel_believed_up || std::filesystem::exists(TUNNEL_INTERFACE_PATH, ec);
    return unprivileged_reset_steps(deps_.root_helper_cmd, tunnel_up);
  }

  void reset_host_dns() override {
    cleanup_legacy_nmcli_dns_mtu();
    if (!find_program("resolvectl").empty()) {
      deps_.commands.run("Acil Sıfırlama: DNS Flush", {"resolvectl", "flush-caches"});
    }
  }

  std::optional<ResetHelperStep> final_reset_step(bool engine_is_root) override {
    if (!engine_is_root) return std::nullopt;
    return root_reset_step(deps_.root_helper_cmd);
  }

  std::string reset_done_text() const override { return LINUX_RESET_TEXT; }

 protected:
  ActionResult apply_profile(const DnsProfile& profile, const std::string& mtu_text) override {
    cleanup_legacy_nmcli_dns_mtu();
    write_local_dnsmasq_config();
    deps_.commands.run("DoH/DNS Profili ve Tünel MTU Güncelle",
                       {"echo", "Profil: " + profile.title + " | WireGuard Tünel MTU: " + mtu_text});
    deps_.listeners.notify();
    return {true, "Aktif Şifreli DoH/DNS Profili: " + profile.title + "\nWireGuard Tünel MTU: " + mtu_text +
                      " Byte (Fiziksel Wi-Fi bağlantısı korunuyor)."};
  }

  ActionResult restore_host_dns() override {
    cleanup_legacy_nmcli_dns_mtu();
    return {true, "Ağ DNS ayarları otomatik (DHCP / sistem varsayılanı) modunda."};
  }

  void flush_host_dns_cache() override {
    if (find_program("resolvectl").empty()) return;
    quiet_command({"resolvectl", "flush-caches"});
  }
};

}  // namespace

std::unique_ptr<HostNetwork> make_linux_host_network(HostNetwork::Deps deps) {
  return std::make_unique<LinuxHostNetwork>(std::move(deps));
}

}  // namespace q72
