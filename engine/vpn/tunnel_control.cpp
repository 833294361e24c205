#include "engine/vpn/tunnel_control.h"

#include "engine/core/settings_schema.h"

namespace q72 {

TunnelControl::TunnelControl(ConfigManager& config, TunnelControlDeps deps) : config_(config), deps_(std::move(deps)) {
  // A tunnel is never restored at start; the kill switch's rules outlive the
  // program, so its stored state is what stands.
  killswitch_active_ = config_.get(setting::KILLSWITCH_ENABLED);
}

}  // namespace q72
