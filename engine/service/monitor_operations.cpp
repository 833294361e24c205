/*
 * Hands polling, process termination, the self-test, the program scan and traffic sampling to the
 * connection monitor, catching nothing: an exception reaches the caller, so seed_initial_activity
 * wraps its poll in a try block.
 */
#include "engine/service/service.h"

namespace q72 {

void Q72AdBlockService::poll_live_connections() { monitor_.poll_live_connections(); }

ActionResult Q72AdBlockService::terminate_app_processes(const std::string& app_display_name,
                                                         const std::vector<std::string>& pids) {
  return monitor_.terminate_app_processes(app_display_name, pids);
}

SelfTestReport Q72AdBlockService::run_self_test() { return monitor_.run_self_test(); }

std::vector<ScannedApp> Q72AdBlockService::scan_apps() { return monitor_.scan_apps(); }

void Q72AdBlockService::sample_traffic() { monitor_.traffic().sample(); }

}  // namespace q72
