/*
 * Brings the IPv6 guard in line with the tunnel's new state and rewrites the run's answer to
 * match. The guard is synced first, and its outcome decides between a failure result and a copy of
 * the answer with fresh logs.
 */
#include "q72_root_helper/wireguard/tunnel_ipv6_guard.h"

#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/wireguard/teardown_routing.h"

namespace q72::root_helper {

RootActionResult settle_ipv6_guard_after_tunnel(RootActionResult r, bool up, CommandLogs& logs) {
  const bool came_up = up && r.contains(RESULT_OK) && r[RESULT_OK] == true;
  const size_t guard_from = logs.size();
  const Ipv6Guard guard = sync_ipv6_guard(logs);

  // When an up run has already failed, a guard failure is passed over here so that the answer
  // keeps its first error.
  if (guard == Ipv6Guard::Failed && (came_up || !up)) {
    const std::string step = failed_step_text(logs, guard_from);
    std::string error = "IPv6 sızıntı koruması ayarlanamadı. Başarısız adım: " + step;
    if (came_up) {
      // A full tunnel that leaks IPv6 is not what was asked for.
      teardown_wireguard_routing(logs, WG_IFACE);
      // Synced again because the tunnel the guard was following has just been removed.
      sync_ipv6_guard(logs);
      error = "IPv6 sızıntı koruması kurulamadı, tünel kapatıldı. Başarısız adım: " + step;
    }
    return failure_result(RESULT_ACTIVE, error, logs);
  }

  RootActionResult out = RootActionResult::object();
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it.key() != RESULT_LOGS) out[it.key()] = it.value();
  if (came_up && guard != Ipv6Guard::NotNeeded) out[RESULT_IPV6_GUARDED] = guard == Ipv6Guard::InForce;
  out[RESULT_LOGS] = logs_to_json(logs);
  return out;
}

}  // namespace q72::root_helper
