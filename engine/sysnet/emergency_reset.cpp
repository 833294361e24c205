#include "engine/sysnet/emergency_reset.h"

#include <filesystem>

#include "common/process.h"
#include "common/text_util.h"
#include "engine/service/service.h"

namespace q72 {
namespace {

std::vector<std::string> helper(const std::vector<std::string>& prefix, std::initializer_list<const char*> words) {
  std::vector<std::string> cmd = prefix;
  cmd.insert(cmd.end(), words.begin(), words.end());
  return cmd;
}

const char* const WINDOWS_RESET_TEXT =
    "Windows ağ ve DNS ayarları başarıyla sıfırlandı!\n"
    "• Ağ arayüzü MTU (1500) ve DNS ayarları orijinal DHCP değerlerine döndürüldü.\n"
    "• Sistem DNS önbelleği (ipconfig /flushdns) temizlendi.";
const char* const LINUX_RESET_TEXT =
    "Ağ ve DNS ayarları başarıyla sıfırlandı!\n"
    "• Sistem Proxy'si (gsettings) 'none' yapıldı.\n"
    "• WireGuard tüneli, Kill Switch ve DNS yönlendirmeleri temizlendi.\n"
    "• Ağ profilleri orijinal DHCP değerlerine döndürüldü ve önbellek temizlendi.";

}  // namespace

std::vector<ResetHelperStep> unprivileged_reset_steps(const std::vector<std::string>& root_helper_cmd,
                                                      bool tunnel_up) {
  using R = ResetHelperStep::Removes;
  std::vector<ResetHelperStep> steps;
  steps.push_back({R::DnsRedirect, "Acil Sıfırlama: DNS Yönlendirmesini Kaldır", helper(root_helper_cmd, {"dns-off"}),
                   true, 120, "DNS yönlendirmesi kaldırılamadı"});
  if (tunnel_up) {
    steps.push_back({R::Tunnel, "Acil Sıfırlama: WireGuard Kapat",
                     helper(root_helper_cmd, {"wireguard", "--wg-action", "down"}), true, 30,
                     "WireGuard tüneli kapatılamadı"});
  }
  steps.push_back({R::KillSwitch, "Acil Sıfırlama: Kill Switch Kapat",
                   helper(root_helper_cmd, {"killswitch", "--disable"}), true, 25, "Kill Switch kapatılamadı"});
  return steps;
}

ResetHelperStep root_reset_step(const std::vector<std::string>& root_helper_cmd) {
  return {ResetHelperStep::Removes::Everything,
          "Acil Sıfırlama: Root Ağ Onarımı",
          helper(root_helper_cmd, {"reset-network"}),
          false,
          DEFAULT_COMMAND_TIMEOUT_S,
          "Root ağ onarımı tamamlanamadı"};
}

std::optional<std::string> reset_step_failure(const CommandExecLog& record, bool through_pkexec) {
  if (through_pkexec && record.returncode == 126) return "yetki isteği reddedildi";
  if (through_pkexec && record.returncode == 127) return "yetki alınamadı";
  if (record.returncode == 124) return "zaman aşımı";
  if (record.returncode != 0) return "çıkış kodu " + std::to_string(record.returncode);
  const std::vector<std::string> lines = split_lines(record.stdout_text);
  if (lines.empty()) return std::nullopt;
  const Json result = Json::parse(lines.back(), nullptr, false);
  if (!result.is_object()) return std::nullopt;
  const auto ok = result.find("ok");
  if (ok == result.end() || !ok->is_boolean() || ok->get<bool>()) return std::nullopt;
  const auto error = result.find("error");
  if (error != result.end() && error->is_string() && !error->get<std::string>().empty()) {
    return error->get<std::string>();
  }
  return "yardımcı işlem başarısız oldu";
}

ActionResult Q72AdBlockService::emergency_reset_network() {
  stop_dns_guard();
  flush_dns_cache();

  const bool windows = _platform == Platform::Windows;
  const bool root = !windows && _engine_is_root();
  std::vector<std::string> failures;
  // The tunnel and the kill switch are only marked off once their removal
  // has run: a refused prompt leaves them on, in memory and in the settings.
  bool tunnel_removed = true;
  bool killswitch_removed = true;
  auto run_step = [&](const ResetHelperStep& step) {
    const CommandExecLog rec = run_logged_command(step.action_name, step.cmd, step.use_pkexec, step.timeout_s);
    const auto failure = reset_step_failure(rec, step.use_pkexec && !_engine_is_root());
    if (failure) failures.push_back("• " + step.failure_text + " (" + *failure + ").");
    return !failure;
  };

  if (!windows && !root) {
    std::error_code ec;
    const bool tunnel_up = tunnel_.wireguard_active() || std::filesystem::exists(TUNNEL_INTERFACE_PATH, ec);
    for (const ResetHelperStep& step : unprivileged_reset_steps(_root_helper_cmd, tunnel_up)) {
      const bool done = run_step(step);
      if (step.removes == ResetHelperStep::Removes::Tunnel) tunnel_removed = done;
      if (step.removes == ResetHelperStep::Removes::KillSwitch) killswitch_removed = done;
    }
  }

  protection_.set_pause_until(0.0);
  auto mark_removed = [this](bool tunnel, bool killswitch) {
    if (killswitch) {
      tunnel_.set_killswitch_active(false);
      config.set("killswitch_enabled", false);
    }
    if (tunnel) {
      tunnel_.set_wireguard_active(false);
      config.set("wireguard_enabled", false);
    }
    config.save();
  };
  // A root engine removes both with the helper's full reset, further down.
  if (!root) mark_removed(tunnel_removed, killswitch_removed);
  _clear_legacy_system_proxy();

  if (windows) {
    const std::string conn = get_active_network_info().conn_name;
    if (!conn.empty()) {
      run_logged_command("Acil Sıfırlama: Otomatik DHCP DNS",
                         {"netsh", "interface", "ipv4", "set", "dnsservers", "name=" + conn, "source=dhcp"});
      run_logged_command("Acil Sıfırlama: MTU Varsayılan (1500)",
                         {"netsh", "interface", "ipv4", "set", "subinterface", conn, "mtu=1500", "store=persistent"});
    }
    run_logged_command("Acil Sıfırlama: DNS Flush", {"ipconfig", "/flushdns"});
    notify();
    return {true, WINDOWS_RESET_TEXT};
  }

  _cleanup_legacy_nmcli_dns_mtu();
  if (!find_program("resolvectl").empty()) {
    run_logged_command("Acil Sıfırlama: DNS Flush", {"resolvectl", "flush-caches"});
  }
  if (root && run_step(root_reset_step(_root_helper_cmd))) mark_removed(true, true);
  notify();
  if (failures.empty()) return {true, LINUX_RESET_TEXT};
  return {false, "Acil ağ sıfırlaması tamamlanamadı:\n" + join(failures, "\n") +
                     "\nDiğer adımlar uygulandı; ayrıntılar komut konsolunda."};
}

}  // namespace q72
