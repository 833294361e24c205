// The emergency network reset: it takes down what several owners put in
// place (the guard's redirect, the tunnel, the kill switch, a pause, the
// host's DNS settings), so its order lives here; each owner does its own
// part.
#include "common/helper_protocol.h"
#include "common/text_util.h"
#include "engine/service/service.h"
#include "engine/sysnet/emergency_reset.h"

namespace q72 {

ActionResult Q72AdBlockService::emergency_reset_network() {
  // The reset stops the DNS guard, which takes the redirect to the filter
  // with it, and hands the host its automatic DNS: from here on nothing
  // filters the system's queries, and every surface (and /status) has to say
  // so. Only this session's state goes off; the stored switch stays as it
  // is, so the next start protects again.
  const bool was_on = protection_.is_running();
  protection_.set_running(false);

  dns_guard_.stop();
  flush_dns_cache();

  const bool root = commands_.engine_is_root();
  std::vector<std::string> failures;
  auto run_step = [&](const ResetHelperStep& step) {
    const CommandExecLog rec = commands_.run(step.action_name, step.cmd, step.use_pkexec, step.timeout_s);
    const auto failure = reset_step_failure(rec, step.use_pkexec && !root);
    if (failure) failures.push_back("• " + step.failure_text + " (" + *failure + ").");
    return !failure;
  };

  // The tunnel and the kill switch are only marked off once their removal
  // has run: a refused prompt leaves them on, in memory and in the settings.
  bool tunnel_removed = true;
  bool killswitch_removed = true;
  for (const ResetHelperStep& step : host_network_->reset_helper_steps(root, tunnel_.wireguard_active())) {
    const bool done = run_step(step);
    if (step.removes == ResetHelperStep::Removes::Tunnel) tunnel_removed = done;
    if (step.removes == ResetHelperStep::Removes::KillSwitch) killswitch_removed = done;
  }

  protection_.set_pause_until(0.0);
  // A root engine removes both with the helper's full reset, further down.
  const std::optional<ResetHelperStep> final_step = host_network_->final_reset_step(root);
  if (!final_step) tunnel_.mark_taken_down(tunnel_removed, killswitch_removed);
  host_network_->clear_legacy_system_proxy();
  host_network_->reset_host_dns();
  if (final_step && run_step(*final_step)) tunnel_.mark_taken_down(true, true);
  notify();

  ActionResult result{true, host_network_->reset_done_text()};
  if (!failures.empty()) {
    result = {false, "Acil ağ sıfırlaması tamamlanamadı:\n" + join(failures, "\n") +
                         "\nDiğer adımlar uygulandı; ayrıntılar komut konsolunda."};
  }
  if (!was_on) return result;
  CommandExecLog rec;
  rec.timestamp = now();
  rec.action_name = RESET_PROTECTION_OFF_LABEL;
  rec.command = std::string(HELPER_ACTION_DNS_GUARD);
  rec.stdout_text = RESET_PROTECTION_OFF_TEXT;
  commands_.add(std::move(rec));
  notify();
  return result;
}

}  // namespace q72
