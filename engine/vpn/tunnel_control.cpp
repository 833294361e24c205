#include "engine/vpn/tunnel_control.h"

#include "engine/core/json_values.h"

namespace q72 {

TunnelControl::TunnelControl(ConfigManager& config, TunnelControlDeps deps) : config_(config), deps_(std::move(deps)) {
  // A tunnel is never restored at start; the kill switch's rules outlive the
  // program, so its stored state is what stands.
  const Json doc = config_.snapshot();
  const auto it = doc.find("killswitch_enabled");
  killswitch_active_ = it != doc.end() && json_truth(*it);
}

}  // namespace q72
