#include "engine/service/service.h"

namespace q72 {

IpcStatus Q72AdBlockService::ipc_status() {
  // "running" promises that the system's DNS goes through the filter; a
  // guard that has ended took the redirect with it, whether or not a window
  // has looked since.
  check_dns_guard();
  IpcStatus s;
  s.running = is_effectively_active();
  s.wireguard = tunnel_.wireguard_active();
  s.killswitch = tunnel_.killswitch_active();
  s.mtu = current_mtu();
  s.rules = filter_engine_.rules_count();
  s.total = stats_.total_queries();
  s.blocked = stats_.blocked_queries();
  s.dns_ms = resolver_.last_latency_ms();
  return s;
}

void Q72AdBlockService::set_on_show_requested(std::function<void()> cb) {
  status_endpoint_.set_on_show_requested(std::move(cb));
}

}  // namespace q72
