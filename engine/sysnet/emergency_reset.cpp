/*
 * Builds the helper command lines of a network reset and turns the record of a finished run into a
 * failure reason or nothing. The builders start nothing: each step carries its command, its
 * timeout and whether it goes through pkexec, for the caller to run. reset_step_failure then takes
 * the record of such a run and looks at the exit status first, and at the JSON result line only
 * when that status is 0.
 */
#include "engine/sysnet/emergency_reset.h"

#include "common/helper_protocol.h"
#include "common/text_util.h"
#include "engine/core/config_manager.h"
#include "engine/sysnet/command_runner.h"

namespace q72 {
namespace {

std::vector<std::string> helper(const std::vector<std::string>& prefix, std::initializer_list<const char*> words) {
  std::vector<std::string> cmd = prefix;
  cmd.insert(cmd.end(), words.begin(), words.end());
  return cmd;
}

}  // namespace

std::vector<ResetHelperStep> unprivileged_reset_steps(const std::vector<std::string>& root_helper_cmd,
                                                      bool tunnel_up) {
  using R = ResetHelperStep::Removes;
  std::vector<ResetHelperStep> steps;
  steps.push_back({R::DnsRedirect, "Acil Sıfırlama: DNS Yönlendirmesini Kaldır",
                   helper(root_helper_cmd, {HELPER_ACTION_DNS_OFF}), true, 120, "DNS yönlendirmesi kaldırılamadı"});
  if (tunnel_up) {
    steps.push_back({R::Tunnel, "Acil Sıfırlama: WireGuard Kapat",
                     helper(root_helper_cmd, {HELPER_ACTION_WIREGUARD, HELPER_OPT_WG_ACTION, WG_ACTION_DOWN}), true, 30,
                     "WireGuard tüneli kapatılamadı"});
  }
  steps.push_back({R::KillSwitch, "Acil Sıfırlama: Kill Switch Kapat",
                   helper(root_helper_cmd, {HELPER_ACTION_KILLSWITCH, HELPER_OPT_DISABLE}), true, 25,
                   "Kill Switch kapatılamadı"});
  return steps;
}

ResetHelperStep root_reset_step(const std::vector<std::string>& root_helper_cmd) {
  // No pkexec here, as the engine that runs this step is already root.
  return {ResetHelperStep::Removes::Everything,
          "Acil Sıfırlama: Root Ağ Onarımı",
          helper(root_helper_cmd, {HELPER_ACTION_RESET_NETWORK}),
          false,
          DEFAULT_COMMAND_TIMEOUT_S,
          "Root ağ onarımı tamamlanamadı"};
}

std::optional<std::string> reset_step_failure(const CommandExecLog& record, bool through_pkexec) {
  // 126 and 127 are pkexec's own codes only when it was used. A direct run that ends with 127
  // falls through to the general branch and reads "çıkış kodu 127".
  if (through_pkexec && record.returncode == 126) return "yetki isteği reddedildi";
  if (through_pkexec && record.returncode == 127) return "yetki alınamadı";
  if (record.returncode == 124) return "zaman aşımı";
  if (record.returncode != 0) return "çıkış kodu " + std::to_string(record.returncode);
  // Only the last line is parsed, so whatever the helper printed before its result does not
  // matter.
  const std::vector<std::string> lines = split_lines(record.stdout_text);
  if (lines.empty()) return std::nullopt;
  // With exceptions off, text that is not JSON gives a discarded value, which is no object, so the
  // exit status of 0 stands as success.
  const Json result = Json::parse(lines.back(), nullptr, false);
  if (!result.is_object()) return std::nullopt;
  const auto ok = result.find(RESULT_OK);
  // Only an explicit boolean false goes on to a failure; a missing or non-boolean value counts as
  // done.
  if (ok == result.end() || !ok->is_boolean() || ok->get<bool>()) return std::nullopt;
  const auto error = result.find(RESULT_ERROR);
  if (error != result.end() && error->is_string() && !error->get<std::string>().empty()) {
    return error->get<std::string>();
  }
  return "yardımcı işlem başarısız oldu";
}

}  // namespace q72
