#pragma once
// The helper runs of the emergency network reset and how their outcome is
// judged.
#include <optional>
#include <string>
#include <vector>

#include "engine/core/constants.h"

namespace q72 {

// Present while the tunnel interface exists, whatever the service believes.
inline constexpr const char* TUNNEL_INTERFACE_PATH = "/sys/class/net/q72wg0";

// What the command log says when the reset has turned protection off for the
// session: afterwards nothing sends the system's DNS through the filter.
inline constexpr const char* RESET_PROTECTION_OFF_LABEL = "Acil Sıfırlama: Koruma Kapatıldı";
inline constexpr const char* RESET_PROTECTION_OFF_TEXT =
    "Sistemin DNS sorguları artık Torvel filtresinden geçmiyor; koruma bu oturumda kapalı. Yeniden açmak için "
    "\"▶ Torvelı Başlat\" düğmesine basın. Kayıtlı koruma ayarı değişmedi: program bir sonraki açılışta "
    "korumayla başlar.";

// One helper run of the reset, as it is handed to the command runner.
struct ResetHelperStep {
  enum class Removes { DnsRedirect, Tunnel, KillSwitch, Everything };
  Removes removes;
  std::string action_name;
  std::vector<std::string> cmd;  // the helper prefix, then the action
  bool use_pkexec;
  int timeout_s;
  std::string failure_text;  // the summary line when it did not do its work
};

// What an unprivileged engine starts through pkexec, in this order: the DNS
// redirect removal always, the tunnel when it is up (or its interface
// exists), the kill-switch removal always: the engine's belief that the kill
// switch is off may be wrong (a run that failed half-way, a restart), and the
// removal does no harm when nothing is there.
std::vector<ResetHelperStep> unprivileged_reset_steps(const std::vector<std::string>& root_helper_cmd,
                                                      bool tunnel_up);
// What a root engine starts instead: the helper's whole network reset.
ResetHelperStep root_reset_step(const std::vector<std::string>& root_helper_cmd);

// Why a helper run did not do its work, or nullopt when it did: it must end
// with status 0 (pkexec's own 126 and 127 are a refused or failed
// authorisation), and a result line it printed must not say RESULT_OK false.
std::optional<std::string> reset_step_failure(const CommandExecLog& record, bool through_pkexec);

}  // namespace q72
