#include "engine/vpn/tunnel_control.h"

#include "engine/core/change_listeners.h"
#include "engine/core/settings_schema.h"
#include "engine/dns/resolver.h"
#include "engine/sysnet/host_network.h"

namespace q72 {

TunnelControl::TunnelControl(ConfigManager& config, HostNetwork& host, Resolver& resolver, ChangeListeners& listeners,
                             TunnelControlDeps deps)
    : config_(config), host_(host), resolver_(resolver), listeners_(listeners), deps_(std::move(deps)) {
  // A tunnel is never restored at start; the kill switch's rules outlive the
  // program, so its stored state is what stands.
  killswitch_active_ = config_.get(setting::KILLSWITCH_ENABLED);
}

void TunnelControl::mark_taken_down(bool tunnel, bool killswitch) {
  if (killswitch) {
    killswitch_active_ = false;
    config_.set(setting::KILLSWITCH_ENABLED, false);
  }
  if (tunnel) {
    wireguard_active_ = false;
    config_.set(setting::WIREGUARD_ENABLED, false);
  }
  config_.save();
}

void TunnelControl::flush_dns_caches() {
  resolver_.flush_cache();
  host_.flush_host_dns_cache();
}

}  // namespace q72
