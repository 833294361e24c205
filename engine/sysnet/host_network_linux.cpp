// The host's network settings on Linux: the tunnel carries the DNS profile
// and the MTU, so the host's own link is left as it is; NetworkManager
// profiles older versions changed are set back, and systemd-resolved's cache
// is flushed where it runs.
#include <filesystem>
#include <utility>

#include "common/process.h"
#include "common/text_util.h"
#include "engine/sysnet/emergency_reset.h"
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

  ActionResult emergency_reset_network() override {
    deps_.stop_dns_guard();
    flush_dns_cache();

    const bool root = deps_.commands.engine_is_root();
    std::vector<std::string> failures;
    // The tunnel and the kill switch are only marked off once their removal
    // has run: a refused prompt leaves them on, in memory and in the settings.
    bool tunnel_removed = true;
    bool killswitch_removed = true;
    auto run_step = [&](const ResetHelperStep& step) {
      const CommandExecLog rec = deps_.commands.run(step.action_name, step.cmd, step.use_pkexec, step.timeout_s);
      const auto failure = reset_step_failure(rec, step.use_pkexec && !deps_.commands.engine_is_root());
      if (failure) failures.push_back("• " + step.failure_text + " (" + *failure + ").");
      return !failure;
    };

    if (!root) {
      std::error_code ec;
      const bool tunnel_up = deps_.tunnel_up() || std::filesystem::exists(TUNNEL_INTERFACE_PATH, ec);
      for (const ResetHelperStep& step : unprivileged_reset_steps(deps_.root_helper_cmd, tunnel_up)) {
        const bool done = run_step(step);
        if (step.removes == ResetHelperStep::Removes::Tunnel) tunnel_removed = done;
        if (step.removes == ResetHelperStep::Removes::KillSwitch) killswitch_removed = done;
      }
    }

    deps_.end_pause();
    // A root engine removes both with the helper's full reset, further down.
    if (!root) mark_removed(tunnel_removed, killswitch_removed);
    clear_legacy_system_proxy();

    cleanup_legacy_nmcli_dns_mtu();
    if (!find_program("resolvectl").empty()) {
      deps_.commands.run("Acil Sıfırlama: DNS Flush", {"resolvectl", "flush-caches"});
    }
    if (root && run_step(root_reset_step(deps_.root_helper_cmd))) mark_removed(true, true);
    deps_.notify();
    if (failures.empty()) return {true, LINUX_RESET_TEXT};
    return {false, "Acil ağ sıfırlaması tamamlanamadı:\n" + join(failures, "\n") +
                       "\nDiğer adımlar uygulandı; ayrıntılar komut konsolunda."};
  }

 protected:
  ActionResult apply_profile(const DnsProfile& profile, const std::string& mtu_text) override {
    cleanup_legacy_nmcli_dns_mtu();
    write_local_dnsmasq_config();
    deps_.commands.run("DoH/DNS Profili ve Tünel MTU Güncelle",
                       {"echo", "Profil: " + profile.title + " | WireGuard Tünel MTU: " + mtu_text});
    deps_.notify();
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
