#include "engine/service/service.h"

namespace q72 {

void Q72AdBlockService::start_background_servers() {
  if (!local_servers_.start()) return;
  if (protection_.is_running()) dns_guard_.launch_startup_thread();
  host_network_->write_local_dnsmasq_config();
}

bool Q72AdBlockService::wait_for_servers(std::chrono::milliseconds limit) {
  return local_servers_.wait_until_tried(limit);
}

bool Q72AdBlockService::engine_loop_running() const { return engine_loop_.running(); }

bool Q72AdBlockService::dns_listeners_open(std::chrono::milliseconds limit) {
  return local_servers_.dns_listeners_open(limit);
}

bool Q72AdBlockService::stop_background_servers(std::chrono::milliseconds limit) {
  return local_servers_.stop(limit);
}

double Q72AdBlockService::measure_upstream_dns_latency() { return resolver_.measure_upstream_latency(); }

}  // namespace q72
