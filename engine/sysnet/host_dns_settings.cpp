/*
 * Applies the selected DNS profile and MTU from the service, gives the host back its automatic DNS
 * and empties the DNS caches. An apply first settles the MTU in memory and in the settings, then
 * flushes, then splits by platform. On Windows netsh changes the active connection and the exit
 * status of the primary DNS command decides the result. Elsewhere the legacy clean-up and the
 * local dnsmasq step run, and the result reports the profile and the tunnel MTU.
 */
#include "engine/service/service.h"
#include "engine/sysnet/command_runner.h"

namespace q72 {

const DnsProfile& Q72AdBlockService::_selected_dns_profile() const {
  // A settings map without dns_profile selects the failover profile, not the
  // store's own default.
  const Json key = config.get("dns_profile");
  // A value that is not a string is treated like a missing one and selects the fallback profile
  // too.
  return select_dns_profile(key.is_string() ? key.get<std::string>() : FALLBACK_PROFILE_KEY);
}

ActionResult Q72AdBlockService::apply_dns_and_mtu_settings(std::optional<int> mtu) {
  // Applies may overlap (the window starts one per click): the MTU in force
  // and the stored one change together under the settings' lock, so the last
  // apply wins for both, and each reports the MTU it applied.
  const int applied_mtu = config.edit([&](Json& data) {
    // Without an MTU nothing is changed and the value in force is returned: after an apply of
    // 1380, a call with nullopt reports 1380 again.
    if (mtu) {
      current_mtu = *mtu;
      data["mtu_value"] = *mtu;
    }
    return current_mtu.load();
  });
  if (mtu) config.save();
  const DnsProfile& profile = _selected_dns_profile();
  flush_dns_cache();
  const std::string mtu_text = std::to_string(applied_mtu);

  if (_platform == Platform::Windows) {
    // The MTU is already stored at this point, so a missing connection fails only the host's part.
    const std::string conn = get_active_network_info().conn_name;
    if (conn.empty()) return {false, "Aktif bir ağ bağlantısı bulunamadı."};
    run_logged_command("MTU Optimizasyonu (" + mtu_text + ")",
                       {"netsh", "interface", "ipv4", "set", "subinterface", conn, "mtu=" + mtu_text,
                        "store=persistent"});
    // This record is kept because it alone decides the outcome. "set ... static" replaces the
    // server list, so it must come before the "add" that puts the secondary at index 2.
    const CommandExecLog primary = run_logged_command(
        "Birincil DNS Atama (" + profile.primary_ip + ")",
        {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "static", profile.primary_ip, "primary"});
    run_logged_command("İkincil DNS Atama (" + profile.secondary_ip + ")",
                       {"netsh", "interface", "ipv4", "add", "dnsservers", "name=" + conn, profile.secondary_ip,
                        "index=2"});
    run_logged_command("DNS Önbellek Temizleme", {"ipconfig", "/flushdns"});
    ActionResult r;
    r.ok = primary.returncode == 0;
    if (r.ok) {
      r.message = "MTU=" + mtu_text + " ve DNS (" + profile.primary_ip + " " + profile.secondary_ip + ") '" + conn +
                  "' arayüzüne uygulandı.";
    } else {
      // The command's error text is shown, or its standard output when the error stream is empty.
      r.message = "Ağ ayarları uygulanırken yönetici yetkisi gerekebilir: " +
                  (primary.stderr_text.empty() ? primary.stdout_text : primary.stderr_text);
    }
    _notify();
    return r;
  }

  _cleanup_legacy_nmcli_dns_mtu();
  _start_local_dnsmasq_if_available();
  // echo changes nothing on the host; it is run so that the profile and MTU appear as a command of
  // their own.
  run_logged_command("DoH/DNS Profili ve Tünel MTU Güncelle",
                     {"echo", "Profil: " + profile.title + " | WireGuard Tünel MTU: " + mtu_text});
  _notify();
  return {true, "Aktif Şifreli DoH/DNS Profili: " + profile.title + "\nWireGuard Tünel MTU: " + mtu_text +
                    " Byte (Fiziksel Wi-Fi bağlantısı korunuyor)."};
}

ActionResult Q72AdBlockService::restore_automatic_dns() {
  flush_dns_cache();
  if (_platform == Platform::Windows) {
    const std::string conn = get_active_network_info().conn_name;
    if (conn.empty()) return {false, "Aktif ağ bağlantısı bulunamadı."};
    // Only the DNS servers go back to DHCP; an MTU set by an earlier apply stays.
    run_logged_command("Otomatik DNS Geri Yükleme",
                       {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "source=dhcp"});
    run_logged_command("DNS Önbellek Temizleme", {"ipconfig", "/flushdns"});
    return {true, "Ağ DNS ayarları otomatik (DHCP) moduna döndürüldü."};
  }
  _cleanup_legacy_nmcli_dns_mtu();
  return {true, "Ağ DNS ayarları otomatik (DHCP / sistem varsayılanı) modunda."};
}

void Q72AdBlockService::flush_dns_cache() {
  // The engine's own resolver is emptied on both platforms. Windows stops after that, because
  // apply and restore run ipconfig /flushdns as a logged step.
  resolver_.flush_cache();
  if (_platform == Platform::Windows) return;
  if (find_program("resolvectl").empty()) return;
  // Silent and best effort: no record, no notification, outcome not looked at.
  quiet_command({"resolvectl", "flush-caches"});
}

}  // namespace q72
