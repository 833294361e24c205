#include "engine/core/service.h"

namespace q72 {

// The emergency reset (guard, redirect, tunnel, kill switch and host DNS back
// to plain) is not done yet. Until it is, it only ends a timed pause, as the
// full reset does, and says that nothing on the host was reset.
ActionResult Q72AdBlockService::emergency_reset_network() {
  pause_until_ts = 0.0;
  _notify();
  return {false, "Acil ağ sıfırlama bu sürümde henüz kullanılamıyor."};
}

}  // namespace q72
