#include "engine/service/service.h"

namespace q72 {

ConnectionMonitorDeps Q72AdBlockService::monitor_deps(AppScanner app_scanner) {
  ConnectionMonitorDeps d;
  d.app_scanner = std::move(app_scanner);
  d.wall_clock = wall_clock_;
  d.check_dns_guard = [this] { check_dns_guard(); };
  d.app_blocked_counts = [this] { return stats_.app_blocked_counts_in_order(); };
  d.mark_live_socket_seen = [this](const std::string& key) { return stats_.mark_live_socket_seen(key); };
  d.add_log_entry = [this](TrafficLogEntry entry) { stats_.add_log_entry(std::move(entry)); };
  d.record_query = [this](std::string_view domain, bool is_blocked, std::string_view protocol,
                          std::string_view app_name, std::string_view reason) {
    stats_.record_event(domain, is_blocked, protocol, app_name, reason);
  };
  d.measure_upstream_latency = [this] { return resolver_.measure_upstream_latency(); };
  d.log_command = [this](const std::string& action_name, const std::vector<std::string>& cmd) {
    return commands_.run(action_name, cmd);
  };
  d.notify = [this] { notify(); };
  return d;
}

void Q72AdBlockService::poll_live_connections() { monitor_.poll_live_connections(); }

ActionResult Q72AdBlockService::terminate_app_processes(const std::string& app_display_name,
                                                         const std::vector<std::string>& pids) {
  return monitor_.terminate_app_processes(app_display_name, pids);
}

SelfTestReport Q72AdBlockService::run_self_test() { return monitor_.run_self_test(); }

std::vector<ScannedApp> Q72AdBlockService::scan_apps() { return monitor_.scan_apps(); }

void Q72AdBlockService::sample_traffic() { monitor_.traffic().sample(); }

}  // namespace q72
